// The self-check against prepared working directories and fake AI services.
#include "selfcheck/selfcheck.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "api/harness.hpp"
#include "app/version.hpp"
#include "judge/judge.hpp"
#include "service/ai_call_service.hpp"
#include "support/fake_ai.hpp"

using namespace testing_support;

namespace {

// The adjacent literals join into one JSON text. Its exclusion list has four entries, one of them
// null, and FindingsSayWhatAndHow expects the finding to count 2, so an added or removed word here
// changes that test too.
const char* kProfile =
    R"({"basicInfo":"C++ 工程师","limitInfo":"上海","greeting":"","autoAiAnalysis":false,"bossUrl":"",)"
    R"("autoCollectWaitTime":0,"cozeToken":"","jobExclusion":["外包","",null,"实习"]})";

// The helpers go through the HTTP endpoints, so a test sees findings as a client does. Tests
// change config::Conf and the database in place between requests; after a change of
// Jobmatchplatform they call judge::Choose before the next request.
class SelfCheckTest : public ApiTest {
 protected:
  // key -> level of every finding, as the endpoint answers.
  std::map<std::string, std::string> Levels() {
    auto r = http().Get("/api/selfCheck/get");
    EXPECT_EQ(Code(r), 200) << r.body;
    std::map<std::string, std::string> out;
    const json::Value list = Data(r);
    // A key that came twice would keep only its last level, so a duplicate finding does not show
    // here.
    for (const json::Value& e : list.as_array()) out[e.Find("key")->as_string()] = e.Find("level")->as_string();
    return out;
  }
  // Returns the first finding with the key. ADD_FAILURE marks the test as failed but does not
  // leave it, so a default value is returned when nothing matches.
  json::Value Finding(const std::string& key) {
    const json::Value list = Data(http().Get("/api/selfCheck/get"));
    for (const json::Value& e : list.as_array())
      if (e.Find("key")->as_string() == key) return e;
    ADD_FAILURE() << "no finding " << key;
    return {};
  }
  // The endpoint is expected to answer 200 even when the AI service refuses or cannot be reached;
  // the outcome is in the level of the finding it returns.
  json::Value TestAi() {
    auto r = http().Post("/api/selfCheck/testAi", "");
    EXPECT_EQ(Code(r), 200) << r.body;
    return Data(r);
  }
  // Stores the failures first and the successes after them, so the successes are the newest rows.
  // Calls(9, 11) makes rows 0 to 10 failed and rows 11 to 19 good. It is static so that lambdas
  // that capture nothing can call it.
  static void Calls(int ok, int failed) {
    for (int i = 0; i < ok + failed; ++i)
      service::StoreAiCall({"openai", "jobmatch", 1}, timestamp::Time::Now(), std::chrono::milliseconds(5), {}, i >= failed,
                           i < failed ? "AI服务返回 500" : "");
  }
};

// Each prepared state against the levels it must give; findings not named are not looked at.
TEST_F(SelfCheckTest, FindingsOfPreparedStates) {
  struct Case {
    const char* state;
    std::function<void()> prepare;
    std::map<std::string, std::string> want;
  };
  // The aiCalls cases mark the limit: 11 failures among the newest 20 warn, 10 do not, so it takes
  // more than half. The last case stores 15 failures and then 20 successes, which leaves no
  // failure among the newest 20.
  const Case cases[] = {
      {"fresh: Coze without a profile, every address",
       [] {},
       {{"version", "ok"},
        {"config", "ok"},
        {"aiService", "fail"},
        {"profile", "fail"},
        {"exclusion", "ok"},
        {"listen", "warn"},
        {"origins", "warn"},
        {"logDir", "ok"},
        {"database", "ok"},
        {"disk", "ok"},
        {"aiCalls", "ok"}}},
      {"OpenAI-compatible with a model, a profile, loopback",
       [this] {
         config::Conf.Jobmatchplatform = "openai";
         config::Conf.Openaimodel = "qwen2.5:7b";
         // The server is already running by now, so this changes what the finding reports and not
         // where the requests go.
         config::Conf.Listen = "127.0.0.1:9999";
         StoreProfile(kProfile);
       },
       {{"aiService", "ok"}, {"profile", "ok"}, {"listen", "ok"}}},
      {"OpenAI-compatible without a model", [] { config::Conf.Jobmatchplatform = "openai"; }, {{"aiService", "fail"}}},
      {"Dify without its address", [] { config::Conf.Jobmatchplatform = "dify"; }, {{"aiService", "fail"}}},
      {"Dify with its address",
       [] {
         config::Conf.Jobmatchplatform = "dify";
         // Nothing has to answer at this address: for this finding a Dify address that is set is
         // enough for ok.
         config::Conf.Difyurl = "http://127.0.0.1:1/run";
       },
       {{"aiService", "ok"}}},
      {"Coze with the profile's token",
       [this] { StoreProfile(R"({"cozeToken":"pat_x"})"); },
       {{"aiService", "ok"}, {"profile", "ok"}}},
      {"a profile that is not JSON", [this] { StoreProfile("{broken"); }, {{"profile", "fail"}}},
      {"listening on a LAN address", [] { config::Conf.Listen = "192.168.1.5:9999"; }, {{"listen", "warn"}}},
      {"origins limited to the extensions",
       [] { config::Conf.Origins = std::vector<std::string>{"chrome-extension://*", "moz-extension://*"}; },
       {{"origins", "ok"}}},
      {"11 of the newest 20 AI calls failed", [] { Calls(9, 11); }, {{"aiCalls", "warn"}}},
      {"10 of the newest 20 AI calls failed", [] { Calls(10, 10); }, {{"aiCalls", "ok"}}},
      {"failures older than the newest 20", [] { Calls(0, 15), Calls(20, 0); }, {{"aiCalls", "ok"}}},
  };
  for (const Case& c : cases) {
    // Every case starts from default settings and emptied tables. Otherwise the platform, profile
    // or failed calls of one case would carry over into the levels of the next.
    config::Conf = config::Config{};
    db().Table("json_objs").Where("id > ?", 0).Delete();
    db().Table("ai_calls").Where("id > ?", 0).Delete();
    c.prepare();
    // Comes after prepare, because prepare may have changed Jobmatchplatform, and before the
    // request that reads the findings.
    judge::Choose(config::Conf);
    const auto got = Levels();
    for (const auto& [key, level] : c.want) {
      auto it = got.find(key);
      // An ASSERT, since the next line dereferences the iterator; a missing key ends the whole
      // test, not just this case.
      ASSERT_NE(it, got.end()) << c.state << ": " << key;
      EXPECT_EQ(it->second, level) << c.state << ": " << key;
    }
  }
}

// The AI service finding names the chosen service and whether its settings are there, never
// their values, and says what to set when one it needs is missing.
TEST_F(SelfCheckTest, AiServiceFindingNamesTheServiceAndWhatIsMissing) {
  struct Case {
    const char* state;
    std::function<void()> prepare;
    const char* detail;
    const char* hint;
  };
  const Case cases[] = {
      {"Coze without a token", [] {}, "Coze 机器人；个人资料中的 Coze 令牌未设置",
       "在仪表盘的「个人资料」面板填写 Coze 令牌并保存；或在 config.yml 改用 openai 或 dify。"},
      {"Coze with the profile's token", [this] { StoreProfile(R"({"cozeToken":"pat_secret"})"); },
       "Coze 机器人；个人资料中的 Coze 令牌已设置", ""},
      {"Dify without its address",
       [] {
         // Dify's token is set but its address is not: the detail reports both, while the hint
         // asks only for the address, the one that makes the finding fail.
         config::Conf.Jobmatchplatform = "dify";
         config::Conf.Token = "app-secret";
       },
       "Dify 工作流；difyurl 未设置；token 已设置", "在 config.yml 写上 difyurl（工作流的完整地址），然后重新启动。"},
      {"OpenAI-compatible with a model",
       [] {
         config::Conf.Jobmatchplatform = "openai";
         // Written with a trailing slash, which the expected detail no longer has.
         config::Conf.Openaiurl = "http://127.0.0.1:1/v1/";
         config::Conf.Openaimodel = "qwen2.5:7b";
       },
       "OpenAI 兼容服务 http://127.0.0.1:1/v1；openaimodel qwen2.5:7b；openaikey 未设置", ""},
      {"OpenAI-compatible without a model",
       [] {
         // No address is set here, so the expected detail shows the one that the default settings
         // carry.
         config::Conf.Jobmatchplatform = "openai";
         config::Conf.Openaikey = "sk-secret";
       },
       "OpenAI 兼容服务 https://api.openai.com/v1；openaimodel 未设置；openaikey 已设置",
       "在 config.yml 写上 openaimodel（例如 qwen2.5:7b），然后重新启动。"},
  };
  for (const Case& c : cases) {
    config::Conf = config::Config{};
    db().Table("json_objs").Where("id > ?", 0).Delete();
    c.prepare();
    judge::Choose(config::Conf);
    const json::Value finding = Finding("aiService");
    // Detail and hint are compared as whole strings, so a token value set by a case could not slip
    // into them unnoticed.
    EXPECT_EQ(finding.Find("detail")->as_string(), c.detail) << c.state;
    EXPECT_EQ(finding.Find("hint")->as_string(), c.hint) << c.state;
  }
}

TEST_F(SelfCheckTest, FindingsSayWhatAndHow) {
  StoreProfile(kProfile);
  EXPECT_EQ(Finding("version").Find("detail")->as_string(), std::string(app::Version()));
  // rfind with position 0 tests for a prefix: the detail has to begin with the count. Of the four
  // entries in kProfile two are counted.
  EXPECT_EQ(Finding("exclusion").Find("detail")->as_string().rfind("2 个", 0), 0u);
  // Removing the row brings back the state without a profile. The next request must already show
  // it, so the finding cannot come from an earlier answer.
  db().Table("json_objs").Where("id > ?", 0).Delete();
  const json::Value profile = Finding("profile");
  EXPECT_NE(profile.Find("detail")->as_string().find("职位不会被保存"), std::string::npos);
  EXPECT_NE(profile.Find("hint")->as_string().find("个人资料"), std::string::npos);
}

// The log folder in prepared working directories: there, not yet there, a file in its place.
TEST(SelfCheckFindings, LogFolder) {
  // These cases call the entry function directly on a directory, without the fixture or a server.
  struct Case {
    const char* state;
    std::function<void(const std::filesystem::path&)> prepare;
    const char* level;
  };
  const Case cases[] = {
      {"log folder present", [](const std::filesystem::path& d) { std::filesystem::create_directory(d / "log"); },
       "ok"},
      {"no log folder yet", [](const std::filesystem::path&) {}, "ok"},
      {"log is a file", [](const std::filesystem::path& d) { std::ofstream(d / "log") << "x"; }, "fail"},
  };
  for (const Case& c : cases) {
    // Each case gets its own directory, so the log folder or file made by one is not there for the
    // next.
    const std::filesystem::path dir = MakeTempDir("kesa-logdir");
    c.prepare(dir);
    const selfcheck::Entry e = selfcheck::LogDirEntry(dir);
    EXPECT_EQ(e.Level, c.level) << c.state << ": " << e.Detail;
    // Whatever the level, no file of this name may remain in the directory after the check.
    EXPECT_FALSE(std::filesystem::exists(dir / ".kesa-selfcheck.tmp")) << c.state;
    // The checks above are EXPECTs, so a failed one still gets here and the directory is removed.
    RemoveTree(dir);
  }
}

// The limit for disk space is 2^30, or 1,073,741,824, and belongs to the ok side: one less still
// warns. An empty list of origins warns, while a list with one extension origin is ok.
TEST(SelfCheckFindings, DiskAndOrigins) {
  EXPECT_EQ(selfcheck::DiskEntry(500ull << 20).Level, "warn");
  EXPECT_EQ(selfcheck::DiskEntry((1ull << 30) - 1).Level, "warn");
  EXPECT_EQ(selfcheck::DiskEntry(1ull << 30).Level, "ok");
  EXPECT_EQ(selfcheck::OriginsEntry({}).Level, "warn");
  EXPECT_EQ(selfcheck::OriginsEntry({"chrome-extension://abc"}).Level, "ok");
}

// The test request against each kind of service the user may have configured.
TEST_F(SelfCheckTest, TestRequestAgainstFakeServices) {
  struct Case {
    const char* service;
    std::function<void(FakeOpenAI&)> script;
    std::string level;
    std::string hint_part;  // in the hint of a finding that is not ok
    // A reply slower than this is a warning: far beyond any machine's pace but in the slow case.
    std::chrono::milliseconds slow_after = std::chrono::seconds(60);
  };
  // Some scripts capture this string by reference, so it has to outlive the loop that runs them.
  const std::string verdict = R"({"suggest":true,"suggestDesc":"匹配","suggestMatch":85})";
  const Case cases[] = {
      {"good", [&](FakeOpenAI& ai) { ai.content(verdict); }, "ok", ""},
      {"401", [](FakeOpenAI& ai) { ai.always(FakeOpenAI::Error(401, "Incorrect API key provided")); }, "fail",
       "openaikey"},
      {"404", [](FakeOpenAI& ai) { ai.always(FakeOpenAI::Error(404, "model 'qwen9' not found")); }, "fail",
       "openaimodel"},
      {"JSON mode refused",
       [](FakeOpenAI& ai) { ai.always(FakeOpenAI::Error(400, "'response_format.type' must be 'json_schema'")); },
       "fail", "JSON 模式"},
      {"unreadable verdict", [](FakeOpenAI& ai) { ai.content("适合，建议投递"); }, "fail", "JSON 判断"},
      {"slow",
       [&](FakeOpenAI& ai) {
         // The reply is as good as in the first case; only the 300 ms delay against a limit of 100
         // ms turns ok into warn.
         ai.content(verdict);
         ai.delay(std::chrono::milliseconds(300));
       },
       "warn", "更快", std::chrono::milliseconds(100)},
  };
  // Tunables returns a reference to shared limits, which the loop overwrites. The copy is put back
  // after the loop, so the loop uses only EXPECTs: an ASSERT would leave the test before that.
  selfcheck::Limits saved = selfcheck::Tunables();
  for (const Case& c : cases) {
    selfcheck::Tunables().slowReply = c.slow_after;
    // A new fake for each case keeps scripted replies and recorded requests apart, which is why
    // the address is set again on every pass.
    FakeOpenAI ai;
    c.script(ai);
    config::Conf.Jobmatchplatform = "openai";
    judge::Choose(config::Conf);
    // The address and the model may be set after Choose, since the request still reaches this
    // fake; the platform may not.
    config::Conf.Openaiurl = ai.url();
    config::Conf.Openaimodel = "qwen2.5:7b";
    const json::Value r = TestAi();
    EXPECT_EQ(r.Find("key")->as_string(), "aiTest") << c.service;
    EXPECT_EQ(r.Find("level")->as_string(), c.level) << c.service << ": " << json::ToString(r);
    EXPECT_NE(r.Find("hint")->as_string().find(c.hint_part), std::string::npos)
        << c.service << ": " << json::ToString(r);
    // Shows that the level came from a real exchange and was not decided from the settings alone.
    EXPECT_FALSE(ai.requests().empty()) << c.service;
    // A slow reply is still a complete one, so its token total is checked like that of the good
    // reply. The failing cases are left out.
    if (c.level != "fail") {
      EXPECT_EQ(*r.Find("tokensTotal")->AsInt64(), 150) << c.service;
    }
  }
  // Without this the 100 ms limit of the last case would stay in force for later tests in the same
  // process.
  selfcheck::Tunables() = saved;

  // Refused connection: nothing listens there.
  config::Conf.Openaiurl = "http://127.0.0.1:1/v1";
  // Platform and model are still those of the last case, so the address is the only thing that
  // changed.
  const json::Value refused = TestAi();
  EXPECT_EQ(refused.Find("level")->as_string(), "fail");
  EXPECT_NE(refused.Find("hint")->as_string().find("连不上"), std::string::npos) << json::ToString(refused);
  // The field is present and null, not left out: the result of Find is dereferenced without a
  // check.
  EXPECT_TRUE(refused.Find("tokensTotal")->is_null());
}

// Every test request is one recorded call of its own purpose, tied to no posting; the
// profile's texts are what the service is sent.
TEST_F(SelfCheckTest, TestRequestIsRecordedAndSendsTheProfile) {
  StoreProfile(kProfile);
  FakeOpenAI ai;
  config::Conf.Jobmatchplatform = "openai";
  judge::Choose(config::Conf);
  config::Conf.Openaiurl = ai.url();
  config::Conf.Openaimodel = "m";
  EXPECT_EQ(TestAi().Find("level")->as_string(), "ok");
  // One test request means one call to the service. It is an ASSERT because the next line indexes
  // the first request.
  ASSERT_EQ(ai.requests().size(), 1u);
  EXPECT_NE(ai.requests()[0].body.find("C++ 工程师"), std::string::npos);
  auto page = Data(http().Get("/api/aiCall/getPage?page=1&limit=10"));
  ASSERT_EQ(page.Find("list")->as_array().size(), 1u);
  // A reference into page, which therefore has to stay alive until the last check.
  const json::Value& call = page.Find("list")->as_array()[0];
  EXPECT_EQ(call.Find("purpose")->as_string(), "selfcheck");
  EXPECT_EQ(call.Find("service")->as_string(), "openai");
  EXPECT_TRUE(call.Find("jobId")->is_null());
}

// Coze and Dify record the test under its own purpose too.
TEST_F(SelfCheckTest, CozeAndDifyRecordTheTestAsSelfCheck) {
  StoreProfile(R"({"cozeToken":"pat_x"})");
  FakeCoze coze;
  // The first status is unfinished, so the chat cannot be taken as complete at the first look.
  coze.statuses({"in_progress", "completed"});
  coze.messages(FakeCoze::Finished({R"({"suggest":false,"suggestDesc":"远","suggestMatch":20})"}));
  config::Conf.Cozeurl = coze.base_url();
  // The verdict advises against the job with a match of 20, and the level is still ok: it rates
  // whether a readable verdict arrived, not what it says.
  EXPECT_EQ(TestAi().Find("level")->as_string(), "ok");

  FakeDify dify;
  dify.text_json(R"({"suggest":true,"suggestDesc":"近","suggestMatch":90})");
  config::Conf.Jobmatchplatform = "dify";
  judge::Choose(config::Conf);
  config::Conf.Difyurl = dify.url();
  EXPECT_EQ(TestAi().Find("level")->as_string(), "ok");

  const json::Value page = Data(http().Get("/api/aiCall/getPage?page=1&limit=10"));
  std::vector<std::string> seen;
  for (const json::Value& call : page.Find("list")->as_array())
    seen.push_back(call.Find("service")->as_string() + "/" + call.Find("purpose")->as_string());
  // Coze was tested first and Dify second, so this order also shows that the page lists the newest
  // call first.
  EXPECT_EQ(seen, (std::vector<std::string>{"dify/selfcheck", "coze/selfcheck"}));
}

// Dify answers its errors as replies: the test still reports the failure.
TEST_F(SelfCheckTest, DifyErrorReplyIsAFailure) {
  FakeDify dify;
  dify.error(401, "unauthorized", "Access token is invalid");
  config::Conf.Jobmatchplatform = "dify";
  judge::Choose(config::Conf);
  config::Conf.Difyurl = dify.url();
  const json::Value r = TestAi();
  EXPECT_EQ(r.Find("level")->as_string(), "fail") << json::ToString(r);
  // The detail has to carry the status that Dify reported, and the hint has to name the setting to
  // correct.
  EXPECT_NE(r.Find("detail")->as_string().find("401"), std::string::npos) << json::ToString(r);
  EXPECT_NE(r.Find("hint")->as_string().find("token"), std::string::npos) << json::ToString(r);
}

}  // namespace
