#include "timestamp/time.hpp"

#include <atomic>
#include <limits>
#include <variant>

#include "logging/sprint.hpp"
#include "text/wall_clock.hpp"
#include "timestamp/time_layout.hpp"

namespace timestamp {
namespace {

using std::chrono::local_seconds;
using std::chrono::seconds;
using std::chrono::sys_seconds;

// Seconds and nanoseconds of a count of nanoseconds, the nanoseconds in 0..999'999'999.
struct SplitNanos {
  int64_t sec;
  int32_t nsec;
};

SplitNanos Split(std::chrono::nanoseconds n) {
  const seconds whole = std::chrono::floor<seconds>(n);
  return {whole.count(), static_cast<int32_t>((n - whole).count())};
}

int LocalOffsetAt(int64_t unix_seconds) {
  return static_cast<int>(calendar::LocalOffset(sys_seconds(seconds(unix_seconds))).count());
}

constexpr TimeLayout kJsonLayout("\"2006-01-02 15:04:05\"");

// The stored forms, tried in this order.
constexpr TimeLayout kStoredLayouts[] = {
    TimeLayout("2006-01-02 15:04:05.999999999-07:00"),
    TimeLayout("2006-01-02T15:04:05.999999999-07:00"),
    TimeLayout("2006-01-02 15:04:05.999999999"),
    TimeLayout("2006-01-02T15:04:05.999999999"),
    TimeLayout("2006-01-02 15:04:05"),
    TimeLayout("2006-01-02T15:04:05"),
    TimeLayout("2006-01-02 15:04"),
    TimeLayout("2006-01-02T15:04"),
    TimeLayout("2006-01-02"),
};

calendar::CivilTime WallOf(const TimeFields& f) {
  return {.year = f.year, .month = f.month, .day = f.day, .hour = f.hour, .minute = f.minute, .second = f.second};
}

// Nanoseconds since the epoch that Now() answers while the clock is pinned; kFreeClock while
// it runs.
constexpr int64_t kFreeClock = std::numeric_limits<int64_t>::min();
std::atomic<int64_t> pinned_now{kFreeClock};

}  // namespace

Time Time::Now() {
  const int64_t pinned = pinned_now.load(std::memory_order_relaxed);
  const std::chrono::nanoseconds since_epoch =
      pinned != kFreeClock ? std::chrono::nanoseconds(pinned) : std::chrono::system_clock::now().time_since_epoch();
  const SplitNanos now = Split(since_epoch);
  return Time(now.sec, now.nsec, LocalOffsetAt(now.sec), true);
}

void Time::PinClock(const Time& at) { pinned_now.store(at.sec_ * 1'000'000'000 + at.nsec_, std::memory_order_relaxed); }

void Time::FreeClock() { pinned_now.store(kFreeClock, std::memory_order_relaxed); }

Time Time::FromLocal(const calendar::CivilTime& wall, int64_t nanos) {
  const SplitNanos extra = Split(std::chrono::nanoseconds(nanos));
  const int64_t as_utc = calendar::FromCivil(wall).time_since_epoch().count() + extra.sec;
  // The offset in force at the instant this wall clock names; around a zone change the
  // first guess can be on the wrong side, so ask again at the corrected instant.
  const int guess = LocalOffsetAt(as_utc);
  const int64_t sec = as_utc - LocalOffsetAt(as_utc - guess);
  return Time(sec, extra.nsec, LocalOffsetAt(sec), true);
}

Time Time::FromWallClock(const calendar::CivilTime& wall, int64_t nanos, int offset_seconds) {
  const SplitNanos extra = Split(std::chrono::nanoseconds(nanos));
  const int64_t as_utc = calendar::FromCivil(wall).time_since_epoch().count() + extra.sec;
  return Time(as_utc - offset_seconds, extra.nsec, offset_seconds, false);
}

calendar::CivilTime Time::Civil() const { return calendar::ToCivil(local_seconds(seconds(sec_ + offset_))); }

int Time::Month() const { return Civil().month; }
int Time::Day() const { return Civil().day; }
int Time::Weekday() const {
  const auto day = std::chrono::floor<std::chrono::days>(local_seconds(seconds(sec_ + offset_)));
  return static_cast<int>(std::chrono::weekday(day).c_encoding());
}

std::chrono::nanoseconds Time::Sub(const Time& earlier) const {
  return seconds(sec_ - earlier.sec_) + std::chrono::nanoseconds(nsec_ - earlier.nsec_);
}

Time Time::AddDays(int days) const {
  calendar::CivilTime wall = Civil();
  wall.day += days;
  if (local_) return FromLocal(wall, nsec_);
  return FromWallClock(wall, nsec_, offset_);
}

Time Time::AddSeconds(int64_t seconds) const {
  const int64_t sec = sec_ + seconds;
  return Time(sec, nsec_, local_ ? LocalOffsetAt(sec) : offset_, local_);
}

std::string Time::DateText() const {
  std::string out;
  text::AppendWallClock(out, Civil(), "%Y-%m-%d");
  return out;
}

std::string Time::String() const {
  std::string out;
  text::AppendWallClock(out, Civil(), "%Y-%m-%d %H:%M:%S");
  return out;
}

std::string Time::DbText() const {
  if (IsZero()) return {};
  std::string out = String();
  if (nsec_ != 0) {
    std::string frac;
    text::AppendPadded(frac, nsec_, 9);
    while (frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  // Whole minutes of the offset, as "+HH:MM" / "-HH:MM".
  int zone = offset_ / 60;
  out += zone < 0 ? '-' : '+';
  if (zone < 0) zone = -zone;
  text::AppendPadded(out, zone / 60, 2);
  out += ':';
  text::AppendPadded(out, zone % 60, 2);
  return out;
}

void Time::ToJson(json::Writer& w) const { w.String(String()); }

std::string Time::FromJson(const json::Value& v) {
  // Parsed as the raw JSON text, quotes included, so anything but a string fails.
  const std::string raw = v.is_string() ? json::Quote(v.as_string()) : json::ToString(v);
  TimeFields f;
  std::string err = kJsonLayout.Parse(raw, f);
  if (!err.empty()) {
    *this = Time();
    return err;
  }
  *this = FromLocal(WallOf(f), f.nanos);
  return {};
}

json::Value Time::JsonSchema(json::Direction d) {
  const bool read = d == json::Direction::Read;
  return json::Object{
      {"type", "string"},
      {"format", "yyyy-MM-dd HH:mm:ss"},
      {"pattern", read ? R"(^\d{4}-\d{2}-\d{2} \d{1,2}:\d{2}:\d{2}([.,]\d+)?$)"
                       : R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$)"},
      {"description", read ? "本地时间，不带时区；小时可为一位，可带小数秒；不接受 null 和空字符串"
                           : "本地时间，不带时区；从未设置时为 0001-01-01 00:00:00"},
      {"example", "2024-05-06 07:08:09"}};
}

orm::DbValue Time::ToDb() const {
  if (IsZero()) return std::monostate{};
  return DbText();
}

std::string Time::FromDb(const orm::DbValue& v) {
  if (std::holds_alternative<std::monostate>(v)) {
    *this = Time();
    return {};
  }
  // Other values are named in their usual text, as log messages show them.
  if (const auto* i = std::get_if<int64_t>(&v)) return logging::Sprint("can not convert ", *i, " to timestamp");
  if (const auto* d = std::get_if<double>(&v)) return logging::Sprint("can not convert ", *d, " to timestamp");
  std::string_view text = std::get<std::string>(v);
  if (!text.empty() && text.back() == 'Z') text.remove_suffix(1);
  for (const TimeLayout& layout : kStoredLayouts) {
    TimeFields f;
    if (!layout.Parse(text, f).empty()) continue;
    // A text without an offset is UTC.
    *this = FromWallClock(WallOf(f), f.nanos, f.offset.value_or(0));
    return {};
  }
  // A text in none of the stored forms reads as the zero time.
  *this = Time();
  return {};
}

}  // namespace timestamp
