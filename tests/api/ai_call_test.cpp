// The record of AI calls: one row per call of each service, and the two endpoints that
// read it.
#include <fmt/format.h>

#include <functional>
#include <string>
#include <vector>

#include "api/harness.hpp"
#include "json/record.hpp"
#include "judge/judge.hpp"
#include "models/ai_call.hpp"
#include "service/ai_settings.hpp"
#include "service/job_match_service.hpp"
#include "support/fake_ai.hpp"
#include "support/local_time.hpp"

// Records are built with designated initializers that name only the fields a case needs.
#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif

namespace {

using namespace std::chrono_literals;
using models::AiCall;
using testing_support::FakeCoze;
using testing_support::FakeDify;
using testing_support::FakeOpenAI;

// Compared as exact text with the serialized verdict of a match, so the member order and the
// absence of spaces are part of the expectation.
const std::string kVerdict = R"({"suggest":true,"suggestDesc":"匹配","suggestMatch":85})";

// Holds a fake for each of the three services, so one test can move from service to service while
// all the rows land in the same table. Tests either trigger real calls and read the rows back
// through Calls(), or write rows with Insert() and read them through the endpoints.
class AiCallTest : public testing_support::ApiTest {
 protected:
  // The fakes are members, so they are already constructed and know their addresses when this hook
  // runs. Without these assignments the calls would not reach the fakes.
  void ConfigureBeforeStart() override {
    config::Conf.Cozeurl = coze_.base_url();
    config::Conf.Difyurl = dify_.url();
    config::Conf.Openaiurl = ai_.url();
    // Must not be empty: with an empty model no request is sent and no row is written, which the
    // last step of the first test relies on.
    config::Conf.Openaimodel = "qwen2.5:7b";
  }
  void SetUp() override {
    ApiTest::SetUp();
    StoreProfile(R"({"basicInfo":"b","limitInfo":"l","cozeToken":"pat_abc"})");
  }
  // Ascending id is the order of insertion, so tests can compare the rows by position.
  std::vector<AiCall> Calls() { return db().Model<AiCall>().Order("id").Find<AiCall>(); }
  // service, purpose, job id, outcome and tokens of a call, "-" for what is not known.
  static std::string Line(const AiCall& c) {
    // A stored 0 prints as "0" and only a missing value as "-", so a service that reported no
    // tokens is not confused with one that reported none used.
    auto n = [](const std::optional<int64_t>& v) { return v ? std::to_string(*v) : std::string("-"); };
    // A successful Coze call for company information without a job id prints as "coze company - ok
    // 200/100/300". For a failure the error text follows "failed:" directly, so its exact wording
    // is checked too.
    return fmt::format("{} {} {} {} {}/{}/{}", c.Service, c.Purpose, n(c.JobId), c.Ok ? "ok" : "failed:" + c.Error,
                       n(c.TokensIn), n(c.TokensOut), n(c.TokensTotal));
  }
  // Runs a step; its failure is part of what it records, not of the test.
  static void Try(const std::function<void()>& step) {
    // Only std::exception and types derived from it are swallowed; anything else thrown by a step
    // still fails the test.
    try {
      step();
    } catch (const std::exception&) {
    }
  }
  // Works on its own copy, which Create completes with the new id. Use the returned record, not
  // the argument, when the id matters, as the page test does.
  AiCall Insert(AiCall c) {
    db().Create(c);
    return c;
  }

  FakeCoze coze_;
  FakeDify dify_;
  FakeOpenAI ai_;
  // The same input serves every direct match call; the rows are told apart by the job id passed
  // beside it.
  const service::Input input_{"b", "l", "公司名称: ACME"};
};

// The steps share one database, one configuration and the same fakes, so they are a sequence and
// not independent cases. What one step changes stays changed for those after it.
TEST_F(AiCallTest, EveryCallOfEachServiceIsRecordedWithWhatItCost) {
  service::JobMatchServiceImpl match;
  struct Step {
    std::string name;
    std::function<void()> run;
    std::vector<std::string> recorded;  // the rows it adds
  };
  // The lambdas run later, in the loop, so their settings take effect only when their step is
  // reached. The order matters: the token is emptied after the last Coze step, the Dify address in
  // the last Dify step, and the model in the very last step.
  const std::vector<Step> steps = {
      {"coze verdict", [&] { match.JobMatchCoze(input_, 11); }, {"coze jobmatch 11 ok 200/100/300"}},
      {"coze company information",
       [&] {
         // The company endpoint is given a name and no posting, which is why the expected row has
         // "-" in place of a job id.
         coze_.messages(FakeCoze::Finished({"一家公司"}));
         http().Get("/api/companyRemark/getCompanyInfoFromAgent?companyName=ACME&forceQuery=true");
       },
       {"coze company - ok 200/100/300"}},
      {"coze refusal", [&] { coze_.create_error(4100, "token expired"); match.JobMatchCoze(input_, 12); },
       {"coze jobmatch 12 failed:token expired -/-/-"}},
      {"coze without a token: nothing sent",
       [&] {
         // Replaces the stored profile while the match object already exists, so the token has to
         // be looked up at the time of the call. No later step restores it.
         StoreProfile(R"({"cozeToken":""})");
         match.JobMatchCoze(input_, 13);
       },
       {}},
      {"dify verdict", [&] { match.JobMatchDify(input_, 14); }, {"dify jobmatch 14 ok -/-/150"}},
      // The analysis goes on with the empty verdict of these replies; the record tells why
      // they are none.
      {"dify error reply", [&] { dify_.error(401, "unauthorized", "Access token is invalid"); match.JobMatchDify(input_, 15); },
       {"dify jobmatch 15 failed:Dify返回 401: Access token is invalid -/-/-"}},
      {"dify failed run", [&] { dify_.failed_run("LLM quota exceeded"); match.JobMatchDify(input_, 15); },
       {"dify jobmatch 15 failed:Dify运行failed: LLM quota exceeded -/-/150"}},
      {"dify unreachable", [&] { config::Conf.Difyurl = ""; match.JobMatchDify(input_, 16); },
       {"dify jobmatch 16 failed:发送请求时出错 -/-/-"}},
      {"openai verdict", [&] { match.JobMatchOpenAI(input_, 17); }, {"openai jobmatch 17 ok 120/30/150"}},
      // Each request is a call: an unreadable reply costs its tokens too.
      {"openai asked twice",
       [&] {
         // Queues one reply only. The first request gets the unreadable text and costs 100/5/105,
         // the second gets the usual verdict at 120/30/150, and both rows carry job id 18.
         ai_.then(FakeOpenAI::Completion("不是JSON", 100, 5));
         match.JobMatchOpenAI(input_, 18);
       },
       {"openai jobmatch 18 failed:AI返回格式错误 100/5/105", "openai jobmatch 18 ok 120/30/150"}},
      {"openai rate limit",
       [&] {
         // The refused request reports no tokens, hence the dashes in its row. The retry is a
         // second row under the same job id.
         ai_.then(FakeOpenAI::RateLimited("1"));
         match.JobMatchOpenAI(input_, 19);
       },
       {"openai jobmatch 19 failed:AI服务返回 429: Rate limit reached for requests -/-/-",
        "openai jobmatch 19 ok 120/30/150"}},
      {"openai company information",
       [&] {
         // The match calls name their service in the method, but this endpoint follows the
         // configured platform, so the change must also be applied with judge::Choose. The same
         // URL gave a coze row in the earlier step.
         config::Conf.Jobmatchplatform = "openai";
         judge::Choose(config::Conf);
         ai_.content("一家公司");
         http().Get("/api/companyRemark/getCompanyInfoFromAgent?companyName=ACME&forceQuery=true");
       },
       {"openai company - ok 120/30/150"}},
      {"openai without a model: nothing sent",
       [&] {
         // Keep this step last: the model stays empty, so no OpenAI call after it would be sent.
         config::Conf.Openaimodel = "";
         match.JobMatchOpenAI(input_, 20);
       },
       {}},
  };
  // Grows with each step and is compared with the whole table, so a step that adds a row too many
  // or alters an earlier one is caught at once. The steps expecting nothing leave it unchanged; at
  // the end it holds 13 lines.
  std::vector<std::string> want;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    Try(step.run);
    want.insert(want.end(), step.recorded.begin(), step.recorded.end());
    std::vector<std::string> got;
    for (const AiCall& c : Calls()) got.push_back(Line(c));
    // Stops at the first difference, because every later comparison includes the same rows and
    // would fail again.
    ASSERT_EQ(got, want);
  }
}

TEST_F(AiCallTest, CallRecordsWhenAndHowLong) {
  const timestamp::Time before = timestamp::Time::Now();
  // Gives the recorded duration a known lower bound of 60 ms.
  ai_.delay(60ms);
  service::JobMatchServiceImpl{}.JobMatchOpenAI(input_, 1);
  const timestamp::Time after = timestamp::Time::Now();
  auto calls = Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_GE(calls[0].DurationMs, 60);
  // The difference is in nanoseconds and the division drops the fraction, so 1 is added: with 63.9
  // ms measured around the call the limit is 64, not 63.
  EXPECT_LE(calls[0].DurationMs, after.Sub(before).count() / 1000000 + 1);
  // When it was sent, not when it ended.
  EXPECT_LE(before.Unix(), calls[0].CreatedAt.Unix());
  // A time taken at the end of the call would lie much closer to `after` than the 60 ms the reply
  // was held back.
  EXPECT_GE(after.Sub(calls[0].CreatedAt), 60ms);
}

// Dropping the table makes the insert of the record fail while the service itself answers
// normally. The caller must get the full verdict, and the failure shows up only in the log.
TEST_F(AiCallTest, CallWhoseRecordCannotBeWrittenStillCounts) {
  db().Exec("DROP TABLE ai_calls");
  EXPECT_EQ(json::ToString(service::JobMatchServiceImpl{}.JobMatchOpenAI(input_, 1)), kVerdict);
  EXPECT_NE(LogText().find("记录AI调用失败:"), std::string::npos) << LogText();
}

// Noon of the local day `days_back` days before today.
timestamp::Time Noon(int days_back) {
  // Takes the date of the shifted day and puts a fixed hour on it, so a row stays well clear of
  // midnight and in its intended day. A negative argument gives a later day: Noon(-1) is tomorrow.
  return testing_support::LocalTime(timestamp::Time::Now().AddDays(-days_back).DateText() + " 12:00:00");
}

// The rows are inserted mostly from the newest day to the oldest, so the ascending order in the
// reply cannot come from the order of insertion.
TEST_F(AiCallTest, SummaryHasOneEntryPerDayWithCallsOldestFirst) {
  // Together with the failed call below, today has 2 calls and 1 failure. The mean is (100 + 201)
  // / 2 = 150.5, reported as 151, which pins the rounding.
  Insert({.CreatedAt = Noon(0), .Service = "openai", .Purpose = "jobmatch", .JobId = 1, .DurationMs = 100, .Ok = true,
          .TokensIn = 100, .TokensOut = 20, .TokensTotal = 120});
  Insert({.CreatedAt = Noon(0), .Service = "openai", .Purpose = "jobmatch", .JobId = 1, .DurationMs = 201,
          .Error = "AI返回格式错误"});
  // Yesterday mixes two services in one entry: the mean is (300 + 40) / 2 = 170, and the total of
  // 50 comes from this row alone, since missing token counts add nothing.
  Insert({.CreatedAt = Noon(1), .Service = "dify", .Purpose = "jobmatch", .DurationMs = 300, .Ok = true,
          .TokensTotal = 50});
  Insert({.CreatedAt = Noon(1), .Service = "coze", .Purpose = "company", .DurationMs = 40, .Error = "x"});
  Insert({.CreatedAt = Noon(6), .Service = "coze", .Purpose = "jobmatch", .DurationMs = 10, .Ok = true,
          .TokensIn = 1, .TokensOut = 2, .TokensTotal = 3});
  // Just outside the default range, which is today and the six days before it; only the query for
  // 8 days may show this row.
  Insert({.CreatedAt = Noon(7), .Service = "coze", .Purpose = "jobmatch", .DurationMs = 999, .Ok = true});
  // A clock set back later: a day after today is not among the last days.
  Insert({.CreatedAt = Noon(-1), .Service = "coze", .Purpose = "jobmatch", .DurationMs = 5, .Ok = true});

  // Doubled braces are literal braces to fmt, so the result is one JSON object holding the date
  // and the given figures.
  auto day = [](int back, const char* figures) {
    return fmt::format(R"({{"date":"{}",{}}})", Noon(back).DateText(), figures);
  };
  const std::string today = day(0, R"("calls":2,"failures":1,"tokensIn":100,"tokensOut":20,"tokensTotal":120,"meanMs":151)");
  const std::string yesterday =
      day(1, R"("calls":2,"failures":1,"tokensIn":0,"tokensOut":0,"tokensTotal":50,"meanMs":170)");
  const std::string six = day(6, R"("calls":1,"failures":0,"tokensIn":1,"tokensOut":2,"tokensTotal":3,"meanMs":10)");
  const std::string seven = day(7, R"("calls":1,"failures":0,"tokensIn":0,"tokensOut":0,"tokensTotal":0,"meanMs":999)");
  struct Case {
    std::string query;
    std::string data;  // "" for the bad-parameter reply
  };
  // A query for N days covers today and the N - 1 days before it, and leaving the parameter out
  // equals 7. Days 2 to 5 have no calls and get no entry, not one with zeros. Zero, negative,
  // blank and non-numeric values are refused.
  const std::vector<Case> cases = {
      {"", "[" + six + "," + yesterday + "," + today + "]"},
      {"?days=7", "[" + six + "," + yesterday + "," + today + "]"},
      {"?days=8", "[" + seven + "," + six + "," + yesterday + "," + today + "]"},
      {"?days=2", "[" + yesterday + "," + today + "]"},
      {"?days=1", "[" + today + "]"},
      {"?days=0", ""},
      {"?days=-3", ""},
      {"?days=", ""},
      {"?days=week", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto r = http().Get("/api/aiCall/getSummary" + c.query);
    // A refused parameter also arrives with HTTP status 200; the error is only in the code member
    // of the body.
    ASSERT_EQ(r.status, 200);
    if (c.data.empty()) {
      EXPECT_EQ(r.body, R"({"code":500,"msg":"参数错误","data":null})");
    } else {
      EXPECT_EQ(r.body, R"({"code":200,"msg":"操作成功","data":)" + c.data + "}");
    }
  }
  // No calls at all: an empty list.
  db().Table("ai_calls").Where("1 = 1").Delete();
  EXPECT_EQ(json::ToString(Data(http().Get("/api/aiCall/getSummary"))), "[]");
}

// The rows are inserted oldest first, so the expected order c, b, a needs sorting by time and
// then, for the equal times of b and c, by descending id.
TEST_F(AiCallTest, PageListsTheNewestCallsFirst) {
  const AiCall a = Insert({.CreatedAt = Noon(2), .Service = "coze", .Purpose = "company", .DurationMs = 3000,
                           .Error = "Agent请求失败: busy"});
  const AiCall b = Insert({.CreatedAt = Noon(1), .Service = "dify", .Purpose = "jobmatch", .JobId = 42,
                           .DurationMs = 812, .Ok = true, .TokensTotal = 150});
  // Sent at the same moment: the later row is the newer.
  const AiCall c = Insert({.CreatedAt = Noon(1), .Service = "openai", .Purpose = "jobmatch", .JobId = 43,
                           .DurationMs = 20, .Ok = true, .TokensIn = 120, .TokensOut = 30, .TokensTotal = 150});

  // Builds the expected object in the exact member order of the reply. Missing numbers become
  // null, while error is a quoted string in every row, also when the call succeeded.
  auto shown = [](const AiCall& call) {
    return fmt::format(
        R"({{"id":{},"createdAt":"{}","service":"{}","purpose":"{}","jobId":{},"durationMs":{},"ok":{},"error":{},)"
        R"("tokensIn":{},"tokensOut":{},"tokensTotal":{}}})",
        call.Id, call.CreatedAt.String(), call.Service, call.Purpose, call.JobId ? std::to_string(*call.JobId) : "null",
        call.DurationMs, call.Ok, json::Quote(call.Error),
        call.TokensIn ? std::to_string(*call.TokensIn) : "null", call.TokensOut ? std::to_string(*call.TokensOut) : "null",
        call.TokensTotal ? std::to_string(*call.TokensTotal) : "null");
  };
  // The forms a reader of the reply sees, written out once.
  EXPECT_EQ(shown(a), fmt::format(R"({{"id":{},"createdAt":"{}","service":"coze","purpose":"company","jobId":null,)"
                                  R"("durationMs":3000,"ok":false,"error":"Agent请求失败: busy","tokensIn":null,)"
                                  R"("tokensOut":null,"tokensTotal":null}})",
                                  a.Id, Noon(2).String()));
  struct Case {
    std::string query;
    std::vector<AiCall> list;
  };
  // With three rows and a limit of 2, page 1 holds c and b, page 2 holds a, and page 3 is empty.
  // Page 0 acts as the first page and a limit of -1 lifts the limit, but no parameters at all give
  // an empty list. The total stays 3 throughout.
  const std::vector<Case> cases = {
      {"?page=1&limit=2", {c, b}}, {"?page=2&limit=2", {a}}, {"?page=0&limit=10", {c, b, a}},
      {"?limit=-1", {c, b, a}},    {"", {}},                 {"?page=3&limit=2", {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.query);
    std::string list;
    for (const AiCall& call : k.list) list += (list.empty() ? "" : ",") + shown(call);
    auto r = http().Get("/api/aiCall/getPage" + k.query);
    EXPECT_EQ(r.body, R"({"code":200,"msg":"操作成功","data":{"list":[)" + list + R"(],"total":3}})");
  }
  // Text that is not a number is refused, not replaced by a default page.
  EXPECT_EQ(http().Get("/api/aiCall/getPage?page=first").body, R"({"code":500,"msg":"参数错误","data":null})");
}

}  // namespace
