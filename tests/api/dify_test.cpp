// The Dify workflow call and the choice of AI platform, against fake servers.
#include <functional>

#include "api/harness.hpp"
#include "json/record.hpp"
#include "judge/judge.hpp"
#include "models/json_obj.hpp"
#include "service/ai_settings.hpp"
#include "service/job_match_service.hpp"
#include "support/fake_ai.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::FakeCoze;
using testing_support::FakeDify;

// Calls the matching service straight from the test, not through an endpoint, with a fake Dify
// server owned by the fixture. Address, token and time limits are process-wide settings; a test
// may change them between two calls and they apply to the next one.
class DifyTest : public testing_support::ApiTest {
 protected:
  void SetUp() override {
    // The base goes first because it assigns a fresh config::Config; a Difyurl or Token set before
    // it would be wiped.
    ApiTest::SetUp();
    saved_ = service::Timings();
    service::Timings().difyCallLimit = 2000ms;
    service::Timings().jobPollInterval = 5ms;
    config::Conf.Difyurl = dify_.url();
    config::Conf.Token = "Bearer app-Key123";
  }
  void TearDown() override {
    // Undone in reverse order: first the values the base had set, then the base puts back the
    // originals it saved. The other way round would leave shortened timings for the next test.
    service::Timings() = saved_;
    ApiTest::TearDown();
  }
  // Gives the exception's text, or "" when the call returns normally. The texts expected from it
  // are not empty, so a call that succeeds by mistake fails the comparison.
  static std::string FailureOf(const service::Input& in) {
    try {
      service::JobMatchServiceImpl{}.JobMatchDify(in);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  FakeDify dify_;
  service::AiTimings saved_;
  // Mixes what a JSON encoder must escape (quotes, a backslash, line breaks, a tab) with <, > and
  // & and with multi-byte text, so a wrong or doubled escape shows in the body.
  const service::Input input_{"我会\"C++\"\\Go\n十年", "北京<上海>&远程", "公司名称: 某厂\n职位描述：\n\t写代码\r\n"};
};

TEST_F(DifyTest, InputsReachTheWorkflowUnchanged) {
  auto verdict = service::JobMatchServiceImpl{}.JobMatchDify(input_);
  EXPECT_EQ(json::ToString(verdict), R"({"suggest":true,"suggestDesc":"匹配","suggestMatch":85})");

  auto seen = dify_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/v1/workflows/run");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer app-Key123");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  auto body = seen[0].json();
  EXPECT_EQ(body.At({"inputs", "basicInfo"})->as_string(), input_.BasicInfo);
  EXPECT_EQ(body.At({"inputs", "limitInfo"})->as_string(), input_.LimitInfo);
  EXPECT_EQ(body.At({"inputs", "jobInfo"})->as_string(), input_.JobInfo);
  EXPECT_EQ(seen[0].body,
            R"({"inputs":{"basicInfo":"我会\"C++\"\\Go\n十年","limitInfo":"北京\u003c上海\u003e\u0026远程","jobInfo":"公司名称: 某厂\n职位描述：\n\t写代码\r\n"},"response_mode":"blocking","user":"user-123"})");
  EXPECT_NE(LogText().find("请求体JSON:"), std::string::npos);
}

TEST_F(DifyTest, TokenIsSentVerbatim) {
  config::Conf.Token = "app-raw key";
  service::JobMatchServiceImpl{}.JobMatchDify(input_);
  EXPECT_EQ(dify_.requests().at(0).header("Authorization"), "app-raw key");
  EXPECT_EQ(LogText().find("app-raw key"), std::string::npos);
}

TEST_F(DifyTest, VerdictIsTheTextOutputAsItIs) {
  struct Case {
    std::function<void(FakeDify&)> reply;
    std::string verdict;
  };
  // The number's spelling survives: 8.5e1 comes back as 8.5e1, not 85. A JSON reply without
  // data.outputs.text yields null and no exception, even with status 500.
  const std::vector<Case> cases = {
      {[](FakeDify& d) { d.text_json(R"({"suggest":false,"suggestDesc":"远","suggestMatch":8.5e1})"); },
       R"({"suggest":false,"suggestDesc":"远","suggestMatch":8.5e1})"},
      // A string stays a string, even when it holds JSON.
      {[](FakeDify& d) { d.text_string(R"({"suggest":true})"); }, R"("{\"suggest\":true}")"},
      {[](FakeDify& d) { d.text_json("7"); }, "7"},
      {[](FakeDify& d) { d.text_json("null"); }, "null"},
      {[](FakeDify& d) { d.error(400, "invalid_param", "inputs is required"); }, "null"},
      {[](FakeDify& d) { d.error(401, "unauthorized", "Access token is invalid"); }, "null"},
      {[](FakeDify& d) { d.failed_run("LLM quota exceeded"); }, "null"},
      {[](FakeDify& d) { d.reply(200, R"({"data":{"outputs":"text"}})"); }, "null"},
      {[](FakeDify& d) { d.reply(200, R"({"data":[{"outputs":{"text":1}}]})"); }, "null"},
      {[](FakeDify& d) { d.reply(500, R"({"data":{"outputs":{"other":1}}})"); }, "null"},
  };
  for (const auto& c : cases) {
    c.reply(dify_);
    EXPECT_EQ(json::ToString(service::JobMatchServiceImpl{}.JobMatchDify(input_)), c.verdict);
  }
}

TEST_F(DifyTest, FailuresCarryTheirTexts) {
  std::string closed;
  {
    // This fake is destroyed at the end of the block and its address is kept, so a later call
    // finds no server listening there.
    FakeDify gone;
    closed = gone.url();
  }
  struct Case {
    std::string url;
    std::function<void(FakeDify&)> arrange;
    std::string thrown;
    std::string logged;  // start of the error line, "" for none
  };
  const std::vector<Case> cases = {
      {"", nullptr, "发送请求时出错", "发送请求时出错:"},
      {"api.dify.ai/v1/workflows/run", nullptr, "发送请求时出错", "发送请求时出错:"},
      {closed, nullptr, "发送请求时出错", "发送请求时出错:"},
      {":/nothing", nullptr, "创建请求时出错", "创建请求时出错:"},
      {dify_.url(),
       [](FakeDify& d) {
         service::Timings().difyCallLimit = 50ms;
         d.delay(150ms);
       },
       "发送请求时出错", "发送请求时出错:"},
      {dify_.url(), [](FakeDify& d) { d.reply(502, "<html>Bad Gateway</html>"); }, "解析Dify响应失败: ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    config::Conf.Difyurl = c.url;
    // Limit and delay are reset before arrange runs, or the 50 ms limit and 150 ms delay of the
    // slow case would carry over into the 502 case after it.
    service::Timings().difyCallLimit = 2000ms;
    dify_.delay(0ms);
    if (c.arrange) c.arrange(dify_);
    std::string thrown = FailureOf(input_);
    // A trailing space marks a text that goes on with the parser's own detail, so just its
    // beginning is compared.
    if (c.thrown.back() == ' ') {
      EXPECT_EQ(thrown.rfind(c.thrown, 0), 0u) << thrown;
    } else {
      EXPECT_EQ(thrown, c.thrown);
    }
    if (!c.logged.empty()) {
      EXPECT_NE(LogText().find("msg=\"" + c.logged), std::string::npos) << LogText();
    }
  }
}

// A workflow address that has moved: the request reaches the workflow with its token and
// body, and the verdict comes back, where the redirect's page used to fail the analysis
// as a reply that is not JSON.
TEST_F(DifyTest, MovedWorkflowAddressIsFollowed) {
  for (int status : {301, 302, 307, 308}) {
    SCOPED_TRACE(status);
    FakeDify moved;
    moved.moved("/old/run", status, "/v1/workflows/run");
    config::Conf.Difyurl = moved.base_url() + "/old/run";
    auto verdict = service::JobMatchServiceImpl{}.JobMatchDify(input_);
    EXPECT_EQ(json::ToString(verdict), R"({"suggest":true,"suggestDesc":"匹配","suggestMatch":85})");
    auto run = moved.requests_to("/v1/workflows/run");
    ASSERT_EQ(run.size(), 1u);
    // Clients commonly turn a POST into a GET on 301 and 302; here the method, the token and the
    // body must survive all four statuses.
    EXPECT_EQ(run[0].method, "POST");
    EXPECT_EQ(run[0].header("Authorization"), "Bearer app-Key123");
    EXPECT_EQ(run[0].json().At({"inputs", "jobInfo"})->as_string(), input_.JobInfo);
  }
}

TEST_F(DifyTest, PlatformIsDifyOnlyForTheExactWord) {
  FakeCoze coze;
  config::Conf.Cozeurl = coze.base_url();
  models::JsonObj profile;
  profile.Key = "myInfo";
  profile.Data = R"({"cozeToken":"pat_1"})";
  db().Create(profile);

  struct Case {
    std::string platform;
    bool dify;
  };
  for (const auto& c : std::vector<Case>{{"dify", true}, {"Dify", false}, {"dify ", false}, {"", false}, {"coze", false}}) {
    SCOPED_TRACE("[" + c.platform + "]");
    config::Conf.Jobmatchplatform = c.platform;
    judge::Choose(config::Conf);
    // The fakes keep their requests from one word to the next, so differences are compared: one
    // more at the chosen platform, none at the other. The verdict is 85 from both and cannot tell
    // them apart.
    size_t dify_before = dify_.requests().size();
    size_t coze_before = coze.requests_to("/v3/chat").size();
    auto verdict = service::JobMatchServiceImpl{}.JobMatch(input_);
    EXPECT_EQ(verdict.Find("suggestMatch")->number_text(), "85");
    EXPECT_EQ(dify_.requests().size() - dify_before, c.dify ? 1u : 0u);
    EXPECT_EQ(coze.requests_to("/v3/chat").size() - coze_before, c.dify ? 0u : 1u);
  }
  // The bot gets the three inputs as one compact JSON text.
  auto create = coze.requests_to("/v3/chat").at(0).json();
  EXPECT_EQ(create.At({"additional_messages"})->as_array().at(0).Find("content")->as_string(), json::ToJson(input_));
  // Pins json::ToJson to literal text, since the comparison before it takes its expected content
  // from that same function.
  EXPECT_EQ(json::ToJson(input_).rfind(R"({"basicInfo":"我会\"C++\"\\Go\n十年","limitInfo":"北京\u003c上海)", 0), 0u);
}

}  // namespace
