#pragma once
// Request and reply records of the screening reasons and their preview.
#include <boost/describe.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "timestamp/time.hpp"

namespace dto {

// One reason a posting was screened.
struct ScreeningReason {
  std::string Rule;
  std::string Detail;
  timestamp::Time CreatedAt;
};
BOOST_DESCRIBE_STRUCT(ScreeningReason, (), (Rule, Detail, CreatedAt))

// The reasons of postings, keyed by the posting's id; written as a JSON object whose keys
// are the ids as text. Only written, never bound.
struct ScreeningsByJob {
  std::map<int64_t, std::vector<ScreeningReason>> byJob;

  void ToJson(json::Writer& w) const {
    w.BeginObject();
    for (const auto& [id, reasons] : byJob) {
      w.Key(std::to_string(id));
      json::WriteValue(w, reasons);
    }
    w.EndObject();
  }
  std::string FromJson(const json::Value&) { return "not read"; }
};

// Query of the summary: how many days back, today included.
struct ScreeningSummaryParam {
  int64_t Days = 7;
};
BOOST_DESCRIBE_STRUCT(ScreeningSummaryParam, (), (Days))

// The reasons of one rule written on one local calendar day.
struct ScreeningDay {
  std::string Date;  // YYYY-MM-DD
  std::string Rule;
  int64_t Count = 0;
};
BOOST_DESCRIBE_STRUCT(ScreeningDay, (), (Date, Rule, Count))

// Proposed lists tried on the postings collected in the last `days` days.
struct ScreeningPreviewParam {
  std::optional<std::vector<std::string>> JobExclusion;
  std::optional<std::vector<std::string>> Blacklist;
  int64_t Days = 30;
};
BOOST_DESCRIBE_STRUCT(ScreeningPreviewParam, (), (JobExclusion, Blacklist, Days))

struct PreviewExample {
  std::string JobName;
  std::string BossName;
};
BOOST_DESCRIBE_STRUCT(PreviewExample, (), (JobName, BossName))

struct PreviewWord {
  std::string Word;
  int64_t Count = 0;
  std::vector<PreviewExample> Examples;  // the newest few it would screen
};
BOOST_DESCRIBE_STRUCT(PreviewWord, (), (Word, Count, Examples))

struct PreviewCompany {
  std::string CompanyName;
  int64_t Count = 0;
  std::vector<PreviewExample> Examples;
};
BOOST_DESCRIBE_STRUCT(PreviewCompany, (), (CompanyName, Count, Examples))

struct ScreeningPreview {
  std::vector<PreviewWord> Words;
  std::vector<PreviewCompany> Companies;
  int64_t Total = 0;  // postings any of the lists would screen, each once
};
BOOST_DESCRIBE_STRUCT(ScreeningPreview, (), (Words, Companies, Total))

// Query of the page of screened postings.
struct ScreenedPageParam {
  int64_t Page = 0;
  int64_t Limit = 0;
};
BOOST_DESCRIBE_STRUCT(ScreenedPageParam, (), (Page, Limit))

}  // namespace dto
