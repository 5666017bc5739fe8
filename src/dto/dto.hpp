#pragma once
// Request and reply records that are not stored.
#include <boost/describe.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/ai_call.hpp"
#include "models/company_remark.hpp"
#include "models/job_info.hpp"

namespace dto {

// Query of the job search; the four flags are texts so that an absent key means no filter.
struct JobInfoSearchParam {
  std::string DateFrom;
  std::string DateTo;
  std::string IsBigCompany;
  std::string AiComplete;
  std::string Suggest;
  int64_t SuggestMatch = 0;
  std::string Delivered;
  std::string JobName;
  std::string BossName;
  std::string BossActiveTime;
  int64_t Frequent = 0;
  int64_t Page = 0;
  int64_t Limit = 0;
};
BOOST_DESCRIBE_STRUCT(JobInfoSearchParam, (),
                      (DateFrom, DateTo, IsBigCompany, AiComplete, Suggest, SuggestMatch, Delivered, JobName, BossName,
                       BossActiveTime, Frequent, Page, Limit))

struct JobInfoPage {
  std::vector<models::JobInfo> List;
  int64_t Total = 0;
};
BOOST_DESCRIBE_STRUCT(JobInfoPage, (), (List, Total))

struct CompanyRemarkSearchParam {
  std::string CompanyName;
  int64_t Page = 0;
  int64_t Limit = 0;
};
BOOST_DESCRIBE_STRUCT(CompanyRemarkSearchParam, (), (CompanyName, Page, Limit))

struct CompanyRemarkPage {
  std::vector<models::CompanyRemark> List;
  int64_t Total = 0;
};
BOOST_DESCRIBE_STRUCT(CompanyRemarkPage, (), (List, Total))

struct BatchUpdateParam {
  std::vector<int64_t> Ids;
  bool Value = false;
};
BOOST_DESCRIBE_STRUCT(BatchUpdateParam, (), (Ids, Value))

struct TrendDataItem {
  std::string Date;
  std::string DayOfWeek;
  int64_t TotalNum = 0;
  int64_t NewNum = 0;
  int64_t SuggestNum = 0;
};
BOOST_DESCRIBE_STRUCT(TrendDataItem, (), (Date, DayOfWeek, TotalNum, NewNum, SuggestNum))

struct TrendSummary {
  int64_t TotalSum = 0;
  int64_t NewSum = 0;
  int64_t SuggestSum = 0;
};
BOOST_DESCRIBE_STRUCT(TrendSummary, (), (TotalSum, NewSum, SuggestSum))

struct TrendData {
  std::vector<TrendDataItem> List;
  TrendSummary Summary;
};
BOOST_DESCRIBE_STRUCT(TrendData, (), (List, Summary))

// Query of the AI-call summary: how many days back, today included.
struct AiCallSummaryParam {
  int64_t Days = 7;
};
BOOST_DESCRIBE_STRUCT(AiCallSummaryParam, (), (Days))

// The AI calls of one local calendar day. Token sums count the known figures only.
struct AiCallDay {
  std::string Date;  // YYYY-MM-DD
  int64_t Calls = 0;
  int64_t Failures = 0;
  int64_t TokensIn = 0;
  int64_t TokensOut = 0;
  int64_t TokensTotal = 0;
  int64_t MeanMs = 0;  // mean duration, rounded to the millisecond
};
BOOST_DESCRIBE_STRUCT(AiCallDay, (), (Date, Calls, Failures, TokensIn, TokensOut, TokensTotal, MeanMs))

struct AiCallSearchParam {
  int64_t Page = 0;
  int64_t Limit = 0;
};
BOOST_DESCRIBE_STRUCT(AiCallSearchParam, (), (Page, Limit))

struct AiCallPage {
  std::vector<models::AiCall> List;
  int64_t Total = 0;
};
BOOST_DESCRIBE_STRUCT(AiCallPage, (), (List, Total))

// The user's profile, stored as one JSON document under "myInfo".
struct MyInfo {
  std::string BasicInfo;
  std::string LimitInfo;
  std::string Greeting;
  bool AutoAiAnalysis = false;
  std::string BossUrl;
  int64_t AutoCollectWaitTime = 0;
  std::string CozeToken;
  std::optional<std::vector<std::string>> JobExclusion;  // nullopt: no list (null)
};
BOOST_DESCRIBE_STRUCT(MyInfo, (),
                      (BasicInfo, LimitInfo, Greeting, AutoAiAnalysis, BossUrl, AutoCollectWaitTime, CozeToken,
                       JobExclusion))

}  // namespace dto
