#pragma once
// Shared pieces of the record-layer tests: a small datetime-like column with a clock the
// tests set, two records, and a fixture with a fresh database file and captured trace.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "orm/orm.hpp"

// Records are built with designated initializers that name only the fields a case needs.
#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif

namespace ormtest {

// Seconds since the epoch, stored as UTC text "YYYY-MM-DD HH:MM:SS"; 0 is the zero time.
struct Stamp {
  int64_t sec = 0;
  static constexpr std::string_view kColumnType = "datetime";
  static inline std::atomic<int64_t> clock{1'700'000'000};  // what Now() answers
  static Stamp Now() { return {clock.load()}; }

  orm::DbValue ToDb() const {
    if (sec == 0) return std::monostate{};
    int64_t days = sec / 86400, rem = sec % 86400;
    // Civil date from days since 1970-01-01 (proleptic Gregorian).
    int64_t z = days + 719468, era = z / 146097, doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9, y = yoe + era * 400 + (m <= 2);
    char buf[128];
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld", (long long)y, (long long)m,
                  (long long)d, (long long)(rem / 3600), (long long)(rem / 60 % 60), (long long)(rem % 60));
    return std::string(buf);
  }
  std::string FromDb(const orm::DbValue& v) {
    if (std::holds_alternative<std::monostate>(v)) return {};
    auto* s = std::get_if<std::string>(&v);
    int y, mo, d, h, mi, se;
    if (!s || std::sscanf(s->c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &se) != 6)
      return "can not convert value to timestamp";
    y -= mo <= 2;
    int64_t era = y / 400, yoe = y - era * 400, doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    sec = (era * 146097 + doe - 719468) * 86400 + h * 3600 + mi * 60 + se;
    return {};
  }
  std::string Text() const {
    auto v = ToDb();
    return std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : "NULL";
  }
};

struct Note {
  int64_t Id = 0;
  int64_t TaskId = 0;
  std::string JobName;
  bool Delivered = false;
  Stamp AutoApplyDate;
  Stamp CreatedAt;
  Stamp UpdatedAt;
  static constexpr std::string_view kRecordName = "JobNote";
};
BOOST_DESCRIBE_STRUCT(Note, (), (Id, TaskId, JobName, Delivered, AutoApplyDate, CreatedAt, UpdatedAt))

// A record without timestamps.
struct Setting {
  int64_t Id = 0;
  std::string Key;
  std::string Data;
  static constexpr std::string_view kRecordName = "Setting";
};
BOOST_DESCRIBE_STRUCT(Setting, (), (Id, Key, Data))

// A record whose columns may hold NULL for "not known".
struct Reading {
  int64_t Id = 0;
  std::optional<int64_t> Count;
  std::optional<std::string> Label;
  std::optional<Stamp> TakenAt;
  static constexpr std::string_view kRecordName = "Reading";
};
BOOST_DESCRIBE_STRUCT(Reading, (), (Id, Count, Label, TakenAt))

inline std::string StripColours(const std::string& s) {
  static const std::regex ansi("\x1b\\[[0-9;]*m");
  return std::regex_replace(s, ansi, "");
}

class OrmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int n = 0;
    dir_ = std::filesystem::temp_directory_path() /
           ("kesa_orm_" + std::to_string(std::random_device{}()) + "_" + std::to_string(++n));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    orm::SetTraceOutput(&trace_);
    Stamp::clock = 1'700'000'000;
    db_ = orm::Database::Open((dir_ / "test.db").string());
    ASSERT_TRUE(db_->ok()) << db_->error();
  }
  void TearDown() override {
    db_.reset();
    orm::SetTraceOutput(&std::cout);
    orm::SetTraceRedactor(nullptr);
    orm::SetSlowThreshold(std::chrono::seconds(1));
    std::filesystem::remove_all(dir_);
  }

  // The traced statements (second lines), colours removed, in order; clears the capture.
  std::vector<std::string> TakeStatements() {
    std::vector<std::string> out;
    std::string text = StripColours(trace_.str());
    trace_.str("");
    static const std::regex stmt(R"(\[\d+\.\d{3}ms\] \[rows:[-0-9]+\] ([^\n]*)\n)");
    for (std::sregex_iterator it(text.begin(), text.end(), stmt), end; it != end; ++it) out.push_back((*it)[1]);
    return out;
  }
  std::string TakeTrace() {
    std::string t = trace_.str();
    trace_.str("");
    return t;
  }
  // One column of one row, read straight from the file (not traced).
  orm::DbValue Cell(const std::string& sql, std::vector<orm::DbValue> params = {}) {
    orm::SetTraceOutput(nullptr);
    auto rows = db_->Raw(sql, params);
    orm::SetTraceOutput(&trace_);
    if (rows.empty() || rows[0].empty()) return std::monostate{};
    return rows[0][0];
  }

  std::filesystem::path dir_;
  std::ostringstream trace_;
  std::shared_ptr<orm::Database> db_;
};

}  // namespace ormtest
