// The chat exchange with a Coze bot, against a fake Coze server.
#include <atomic>
#include <thread>
#include <functional>

#include "api/harness.hpp"
#include "json/writer.hpp"
#include "models/json_obj.hpp"
#include "service/ai_settings.hpp"
#include "judge/coze.hpp"
#include "support/fake_ai.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::FakeCoze;

// Points the service's Coze address at a fake server and shortens the shared timings, so whole
// exchanges run in milliseconds. GoogleTest builds a new fixture object for each test, so coze_
// starts with no recorded requests.
class CozeTest : public testing_support::ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // Timings() hands out shared settings that outlive the test, so they have to be copied before
    // the first change below.
    saved_ = service::Timings();
    service::Timings().jobPollInterval = 5ms;
    service::Timings().companyPollInterval = 5ms;
    service::Timings().cozeRequestLimit = 2000ms;
    service::Timings().cozeExchangeLimit = 2000ms;
    config::Conf.Cozeurl = coze_.base_url();
    StoreProfile(R"({"cozeToken":"pat_secret"})");
  }
  void TearDown() override {
    service::Timings() = saved_;
    ApiTest::TearDown();
  }
  // The thrown text, or "" when the exchange succeeded.
  static std::string FailureOf(const judge::AgentSettings& s, const std::string& message = "m") {
    // The answer itself is dropped; callers only compare the text of the exception.
    try {
      judge::ChatWithAgent(s, message);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  FakeCoze coze_;
  service::AiTimings saved_;
};

TEST_F(CozeTest, FailuresCarryTheirTexts) {
  // The same kind of broken message list is reported differently for job matching and for company
  // information, so the table needs both texts.
  const std::string job_list_failure = "请求错误,从Agent解析职位匹配度失败";
  const std::string company_list_failure = "请求错误,从Agent获取公司信息失败";
  struct Case {
    std::string name;
    // Runs after the loop has set the defaults, so a case can override the profile, the timings or
    // the fake's replies.
    std::function<void(FakeCoze&)> arrange;
    bool company;  // company-information settings instead of job-match
    // A trailing space marks a text that is only the beginning of the message; otherwise the whole
    // message must match.
    std::string thrown;
    int requests;  // how many reached the fake; -1: not counted
  };
  // The request counts show where an exchange stopped: 0 means the token was refused before
  // anything was sent, 1 that the create call failed, 2 that the first status poll failed.
  const std::vector<Case> cases = {
      {"empty token", [this](FakeCoze&) { StoreProfile(R"({"cozeToken":""})"); }, false,
       "请先配置coze token", 0},
      {"token not text", [this](FakeCoze&) { StoreProfile(R"({"cozeToken":5})"); }, true,
       "请先配置coze token", 0},
      {"profile not JSON", [this](FakeCoze&) { StoreProfile("pat_x"); }, false, "请先配置coze token", 0},
      {"no profile", [this](FakeCoze&) { db().Table("json_objs").Where("key = ?", "myInfo").Delete(); },
       false, "请先配置coze token", 0},
      {"create refused", [](FakeCoze& f) { f.create_error(4100, "x"); }, false, "x", 1},
      {"chat failed",
       [](FakeCoze& f) {
         // One create call and three polls make the four requests expected below; after "failed"
         // the message list is not fetched.
         f.statuses({"created", "in_progress", "failed"});
         f.last_error(5000, "x");
       },
       false, "Agent请求失败: x", 4},
      {"list data null", [](FakeCoze& f) { f.list_reply(R"({"code":0,"msg":"","data":null})"); }, false,
       job_list_failure, 4},
      {"list data object", [](FakeCoze& f) { f.list_reply(R"({"code":0,"msg":"","data":{}})"); }, true,
       company_list_failure, 4},
      {"list without data", [](FakeCoze& f) { f.list_reply(R"({"code":4000,"msg":"bad"})"); }, true,
       company_list_failure, 4},
      {"never ends",
       [](FakeCoze& f) {
         // Keeps the case from running for the normal 2000 ms, yet leaves time for polls at 5 ms
         // intervals. The loop restores the limit before the next case.
         service::Timings().cozeExchangeLimit = 40ms;
         f.statuses({"in_progress"});
       },
       false, "Agent请求超时", -1},
      {"no verdict", [](FakeCoze& f) { f.messages(FakeCoze::Finished({"这个职位不错"})); }, false,
       "Agent回复中没有职位匹配结果", 4},
      {"leading space", [](FakeCoze& f) { f.messages(FakeCoze::Finished({R"( {"suggest":true})"})); },
       false, "Agent回复中没有职位匹配结果", 4},
      {"verdict not JSON", [](FakeCoze& f) { f.messages(FakeCoze::Finished({R"({"suggest":tru)"})); },
       false, "解析职位匹配结果失败: ", 4},
      {"content not text",
       [](FakeCoze& f) { f.list_reply(R"({"code":0,"msg":"","data":[{"type":"answer","content":5}]})"); },
       true, "Agent消息格式错误: 缺少文本content", 4},
      {"element not object", [](FakeCoze& f) { f.list_reply(R"({"code":0,"msg":"","data":["a"]})"); }, true,
       "Agent消息格式错误: 缺少文本content", 4},
      {"status not JSON", [](FakeCoze& f) { f.retrieve_reply("<html>502</html>"); }, false,
       "解析Agent响应失败: ", 2},
      {"create not JSON", [](FakeCoze& f) { f.create_reply(502, "Bad Gateway"); }, false,
       "解析Agent响应失败: ", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case against a fresh fake, a valid token and the normal timings.
    FakeCoze fake;
    // The address must be set again in each round, since the previous round's fake is gone by
    // then.
    config::Conf.Cozeurl = fake.base_url();
    StoreProfile(R"({"cozeToken":"pat_secret"})");
    service::Timings().cozeExchangeLimit = 2000ms;
    c.arrange(fake);
    std::string thrown = FailureOf(c.company ? judge::CompanyInfoSettings() : judge::JobMatchSettings());
    // With a trailing space, rfind from position 0 tests for a prefix, because the parser's own
    // description follows. No expected text is empty, which back() relies on.
    if (c.thrown.back() == ' ')
      EXPECT_EQ(thrown.rfind(c.thrown, 0), 0u) << thrown;  // a description follows
    else
      EXPECT_EQ(thrown, c.thrown);
    if (c.requests >= 0)
      EXPECT_EQ(fake.requests().size(), static_cast<size_t>(c.requests));
    else  // polled until the limit ran out (how often depends on the machine's speed)
      EXPECT_GE(fake.requests_to("/v3/chat/retrieve").size(), 1u);
  }
  // The log covers the whole table, so this line comes from the "chat failed" case. The token must
  // not appear in it for any case.
  std::string log = LogText();
  EXPECT_NE(log.find("Agent请求失败 - code:5000, msg:x"), std::string::npos) << log;
  EXPECT_EQ(log.find("pat_secret"), std::string::npos);
}

TEST_F(CozeTest, TransportFailureCarriesItsDescription) {
  std::string base;
  {
    // The inner block destroys the fake, while its address, copied out beforehand, stays usable as
    // a dead end.
    FakeCoze gone;
    base = gone.base_url();
  }
  config::Conf.Cozeurl = base;  // nothing listens there any more
  std::string thrown = FailureOf(judge::JobMatchSettings());
  // Only the prefix is compared, because the rest describes the network error and may differ
  // between systems.
  EXPECT_EQ(thrown.rfind("Post \"" + base + "/v3/chat?\": ", 0), 0u) << thrown;
}

TEST_F(CozeTest, VerdictIsTheLastQualifyingAnswer) {
  struct Case {
    std::vector<std::string> answers;
    std::string verdict;
  };
  // In the first case both answers qualify and the later one wins. In the second, a leading space
  // and plain text disqualify the last two, so the first answer stands. In the third, the nine
  // bytes {"suggest also begin {"suggestion".
  const std::vector<Case> cases = {
      {{R"({"suggest":false,"suggestDesc":"a","suggestMatch":1})", R"({"suggest":true,"suggestDesc":"b","suggestMatch":2})"},
       R"({"suggest":true,"suggestDesc":"b","suggestMatch":2})"},
      {{R"({"suggest":true,"suggestDesc":"a"})", R"( {"suggest":false})", "附言"}, R"({"suggest":true,"suggestDesc":"a"})"},
      // Only the first nine bytes are compared, so a longer key qualifies too.
      {{R"({"suggestion":"去"})"}, R"({"suggestion":"去"})"},
  };
  for (const auto& c : cases) {
    // A follow-up question comes with the answers and must not disturb the choice of verdict.
    coze_.messages(FakeCoze::Finished(c.answers, {"要我帮你写招呼语吗?"}));
    auto answer = judge::ChatWithAgent(judge::JobMatchSettings(), "m");
    EXPECT_EQ(json::ToString(answer.verdict), c.verdict);
  }
}

TEST_F(CozeTest, TextAnswerJoinsPlainContents) {
  struct Case {
    std::vector<FakeCoze::Message> messages;
    std::string text;
  };
  using M = FakeCoze::Message;
  // JSON contents are left out, so A, {"k":1}, B gives A and B on two lines. A line break is added
  // only once there is text before it: an empty first message leaves no trace, but an empty one
  // after A yields "A\n".
  const std::vector<Case> cases = {
      {{M{"answer", "A"}, M{"answer", R"({"k":1})"}, M{"answer", "B"}}, "A\nB"},
      {{M{"answer", ""}, M{"answer", "B"}}, "B"},
      {{M{"answer", "A"}, M{"answer", ""}}, "A\n"},
      {{M{"function_call", "{}"}, M{"verbose", R"({"msg_type":"x"})"}}, ""},
      {FakeCoze::Finished({"公司简介"}, {"还想了解什么?"}), "公司简介\n还想了解什么?"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    coze_.messages(c.messages);
    EXPECT_EQ(judge::ChatWithAgent(judge::CompanyInfoSettings(), "m").text, c.text);
  }
}

TEST_F(CozeTest, RequestsCarryTokenBodyAndEscapedIds) {
  // A known bot id makes it possible to compare the whole request body below.
  config::Conf.Cozecompanybotid = "7000000000000000001";
  // The chat id comes first, then the conversation id. Their characters &, =, space and / would
  // break the query if sent unescaped.
  coze_.ids("a&b=c", "x y/z");
  // Three statuses mean three polls; with the create call before and the message list after, that
  // makes five requests.
  coze_.statuses({"created", "in_progress", "completed"});
  judge::ChatWithAgent(judge::CompanyInfoSettings(), "<腾讯> & 深圳");

  auto all = coze_.requests();
  ASSERT_EQ(all.size(), 5u);
  for (const auto& r : all) {
    EXPECT_EQ(r.header("Content-Type"), "application/json") << r.target;
    EXPECT_EQ(r.header("Authorization"), "Bearer pat_secret") << r.target;
  }
  EXPECT_EQ(all[0].method, "POST");
  EXPECT_EQ(all[0].target, "/v3/chat?");
  EXPECT_EQ(all[0].body,
            R"({"bot_id":"7000000000000000001","stream":false,"user_id":"123","additional_messages":[{"role":"user","type":"question","content_type":"text","content":"\u003c腾讯\u003e \u0026 深圳"}]})");
  for (size_t i = 1; i <= 3; ++i) {
    EXPECT_EQ(all[i].method, "GET");
    EXPECT_EQ(all[i].target, "/v3/chat/retrieve?conversation_id=x%20y%2Fz&chat_id=a%26b%3Dc");
  }
  EXPECT_EQ(all[4].target, "/v3/chat/message/list?conversation_id=x%20y%2Fz&chat_id=a%26b%3Dc");
  EXPECT_TRUE(all[4].body.empty());
  EXPECT_NE(LogText().find("响应:"), std::string::npos);
}

TEST_F(CozeTest, CreateReplyWithoutCodeIsAccepted) {
  // Neither the HTTP status 500 nor the absent code counts as a refusal, so the exchange goes on
  // to polling.
  coze_.create_reply(500, R"({"detail":"upstream"})");
  coze_.statuses({"completed"});
  coze_.messages(FakeCoze::Finished({R"({"suggest":true})"}));
  auto answer = judge::ChatWithAgent(judge::JobMatchSettings(), "m");
  EXPECT_EQ(json::ToString(answer.verdict), R"({"suggest":true})");
  auto polls = coze_.requests_to("/v3/chat/retrieve");
  ASSERT_EQ(polls.size(), 1u);
  // The create reply held no ids, so both parameters are sent empty rather than left out.
  EXPECT_EQ(polls[0].target, "/v3/chat/retrieve?conversation_id=&chat_id=");
}

TEST_F(CozeTest, UnfinishedStatusesKeepPolling) {
  // No status, an unknown one and an error envelope all lead to another poll.
  // Each reply is served at least once before the next replaces it; the chat only ends
  // once "completed" arrives, so every earlier reply was followed by another poll.
  const std::vector<std::string> replies = {
      R"({"code":0,"msg":"","data":{"id":"1"}})",
      R"({"code":0,"msg":"","data":{"status":"in_progress"}})",
      R"({"code":4015,"msg":"busy","data":{"status":"requires_action"}})",
      R"({"code":0,"msg":"","data":{"status":""}})",
      R"({"code":0,"msg":"","data":{"status":"completed"}})",
  };
  auto polls = [this] { return coze_.requests_to("/v3/chat/retrieve").size(); };
  // Lets the script thread leave its waiting loop if the chat ends early; otherwise the join below
  // could wait forever.
  std::atomic<bool> done{false};
  // Set before the chat starts, so that the first poll already gets the first scripted reply.
  coze_.retrieve_reply(replies[0]);
  // ChatWithAgent blocks until the chat ends, so the replies have to be changed from another
  // thread.
  std::thread script([&] {
    size_t seen = 0;  // polls counted after the current reply was set
    for (size_t i = 1; i < replies.size(); ++i) {
      while (polls() <= seen && !done) std::this_thread::sleep_for(1ms);
      coze_.retrieve_reply(replies[i]);
      // Counted after the new reply is in place: any poll beyond this number is answered with it.
      // Counting first could mistake a poll served the old reply for one served the new.
      seen = polls();
    }
  });
  judge::AgentAnswer answer;
  // An exception must not leave the test here, because destroying a thread that has not been
  // joined ends the whole program.
  try {
    answer = judge::ChatWithAgent(judge::JobMatchSettings(), "m");
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  done = true;
  script.join();
  // Five replies, each served at least once, need five polls or more.
  EXPECT_GE(coze_.requests_to("/v3/chat/retrieve").size(), replies.size());
  ASSERT_TRUE(answer.verdict.is_object());
  EXPECT_EQ(answer.verdict.Find("suggestMatch")->number_text(), "85");
}

TEST_F(CozeTest, FirstPollWaitsOneInterval) {
  service::Timings().jobPollInterval = 150ms;
  coze_.statuses({"completed"});
  judge::ChatWithAgent(judge::JobMatchSettings(), "m");
  auto all = coze_.requests();
  ASSERT_EQ(all.size(), 3u);
  // The fake's arrival times are compared: request 0 is the create call and request 1 the first
  // poll.
  EXPECT_GE(all[1].at - all[0].at, 150ms);
}

TEST_F(CozeTest, JobSettingsIdentifyBotAndInstallation) {
  auto job = judge::JobMatchSettings();
  EXPECT_EQ(job.botId.size(), 19u);
  EXPECT_EQ(job.botId.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_NE(job.botId, judge::CompanyInfoSettings().botId);
  EXPECT_FALSE(job.userId.empty());
  // A second call must give the same user id, so it cannot be made up anew each time.
  EXPECT_EQ(judge::JobMatchSettings().userId, job.userId);
  EXPECT_EQ(job.mode, judge::AnswerMode::Verdict);
  EXPECT_EQ(judge::CompanyInfoSettings().userId, "123");
  EXPECT_EQ(service::CozeBaseUrl(), coze_.base_url());
  // An empty setting falls back to the public service's address.
  config::Conf.Cozeurl.clear();
  EXPECT_EQ(service::CozeBaseUrl(), "https://api.coze.cn");

  // Back to the fake before chatting, or the request would go to the public service.
  config::Conf.Cozeurl = coze_.base_url();
  judge::ChatWithAgent(job, "m");
  auto body = coze_.requests_to("/v3/chat")[0].json();
  EXPECT_EQ(body.Find("bot_id")->as_string(), job.botId);
  EXPECT_EQ(body.Find("user_id")->as_string(), job.userId);
}

}  // namespace
