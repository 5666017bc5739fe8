// Kesa's own requests to the AI services: where a redirect may lead them, how much of a
// reply they take, how many company calls run at once, and what of an address is shown.
#include <fmt/format.h>

#include <boost/asio.hpp>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "api/harness.hpp"
#include "judge/judge.hpp"
#include "models/ai_call.hpp"
#include "service/ai_settings.hpp"
#include "service/company_remark_service.hpp"
#include "service/job_match_service.hpp"
#include "support/fake_ai.hpp"
#include "http_client/http_client.hpp"

namespace {

using namespace std::chrono_literals;
using models::AiCall;
using testing_support::FakeCoze;
using testing_support::FakeDify;
using testing_support::FakeOpenAI;

// Planted in addresses as a query value or as user-info; the tests then search records, log and
// console for it. It has to be text that nothing else prints, or those searches would hit by
// chance.
const std::string kSecret = "SECRETk3y9";

// A port on 127.0.0.1 that nothing listens on.
unsigned short ClosedPort() {
  boost::asio::io_context io;
  // Port 0 lets the system pick a free port. The acceptor closes when the function returns, so a
  // later connection to that number is refused at once instead of timing out.
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

class OutgoingTest : public testing_support::ApiTest {
 protected:
  void SetUp() override {
    // Capturing begins before the base class starts the service, so start-up output is part of
    // what Console() returns.
    testing::internal::CaptureStdout();
    capturing_ = true;
    ApiTest::SetUp();
    // The redirect test reads "b" and "pat_abc" back at its end to show that nothing overwrote
    // this profile.
    StoreProfile(R"({"basicInfo":"b","limitInfo":"l","cozeToken":"pat_abc"})");
  }
  // Points each AI address at its fake. Tests later assign config::Conf again between calls, and
  // the next call uses the new address.
  void ConfigureBeforeStart() override {
    config::Conf.Cozeurl = coze_.base_url();
    config::Conf.Difyurl = dify_.url();
    config::Conf.Openaiurl = ai_.url();
    config::Conf.Openaimodel = "qwen2.5:7b";
  }
  void TearDown() override {
    // Ends a capture that Console() has not already ended. googletest allows one stdout capture at
    // a time, so one left open would break the next test's SetUp, and ending it twice is an error
    // too.
    if (capturing_) testing::internal::GetCapturedStdout();
    ApiTest::TearDown();
  }
  // Call it at most once in a test, after the last step whose output matters: it ends the capture,
  // and anything printed later is not in the result. The flush moves text still buffered in
  // std::cout into the capture first.
  std::string Console() {
    std::cout << std::flush;
    capturing_ = false;
    return testing::internal::GetCapturedStdout() + console_.str();
  }
  // Ordered by id, so back() is the call recorded last.
  std::vector<AiCall> Calls() { return db().Model<AiCall>().Order("id").Find<AiCall>(); }
  // One comparable line per record, such as "dify jobmatch failed:发送请求时出错"; a successful call ends
  // in "ok" and shows no error text.
  static std::string Line(const AiCall& c) {
    return fmt::format("{} {} {}", c.Service, c.Purpose, c.Ok ? "ok" : "failed:" + c.Error);
  }
  // Runs a step; its failure is part of what it records, not of the test.
  static void Try(const std::function<void()>& step) {
    try {
      step();
    } catch (const std::exception&) {
    }
  }

  FakeCoze coze_;
  FakeDify dify_;
  FakeOpenAI ai_;
  bool capturing_ = false;
  const service::Input input_{"b", "l", "公司名称: ACME"};
};

TEST_F(OutgoingTest, ARedirectToAnotherServerIsNotFollowed) {
  // The AI address sends the analysis on to this service's own profile endpoint.
  const std::string target = "http://127.0.0.1:" + std::to_string(port()) + "/api/myInfo/saveMyInfo";
  struct Case {
    const char* name;
    int status;
    std::function<void()> run;
    // May hold the marks {ai} and {target}, filled in below because the fakes' addresses are known
    // only at run time.
    const char* recorded;
  };
  service::JobMatchServiceImpl match;
  const Case cases[] = {
      {"dify 307", 307, [&] { match.JobMatchDify(input_, 1); }, "dify jobmatch failed:发送请求时出错"},
      {"dify 308", 308, [&] { match.JobMatchDify(input_, 1); }, "dify jobmatch failed:发送请求时出错"},
      {"openai 302", 302, [&] { match.JobMatchOpenAI(input_, 1); },
       "openai jobmatch failed:AI服务请求失败: Post \"{ai}/chat/completions\": redirect to another server \"{target}\" "
       "refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // New fakes for each case, so a redirect set up in one case cannot answer the next. The
    // configuration has to be pointed at them again, as it still names the previous ones.
    FakeDify dify;
    FakeOpenAI ai;
    config::Conf.Difyurl = dify.url();
    config::Conf.Openaiurl = ai.url();
    // Both fakes redirect, whichever the case calls. The secret sits in the query of the redirect
    // target, while the expected texts name the target without a query.
    dify.moved("/v1/workflows/run", c.status, target + "?api_key=" + kSecret);
    ai.moved("/v1/chat/completions", c.status, target + "?api_key=" + kSecret);
    const size_t before = Calls().size();
    Try(c.run);
    auto calls = Calls();
    // A refused redirect still leaves exactly one record, neither none nor a second one for
    // another attempt.
    EXPECT_EQ(calls.size(), before + 1);
    ASSERT_FALSE(calls.empty());
    std::string recorded = c.recorded;
    for (auto [mark, value] : {std::pair<std::string, std::string>{"{ai}", ai.url()}, {"{target}", target}})
      if (auto at = recorded.find(mark); at != std::string::npos) recorded.replace(at, mark.size(), value);
    EXPECT_EQ(Line(calls.back()), recorded);
  }
  // The profile is as it was saved.
  auto profile = Data(http().Get("/api/myInfo/getMyInfo"));
  EXPECT_EQ(profile.Find("basicInfo")->as_string(), "b");
  EXPECT_EQ(profile.Find("cozeToken")->as_string(), "pat_abc");
  // The request lines name no request to it (the route list of the start-up does).
  EXPECT_EQ(console_.str().find("\"/api/myInfo/saveMyInfo\""), std::string::npos) << "the service was never asked";
  // Taken after the last request so that the capture holds all of them. The log check below
  // expects the closing quote right after the target, which shows that the query was cut off.
  const std::string console = Console();
  // In the text log's quoted message.
  EXPECT_NE(LogText().find(R"(redirect to another server \")" + target + R"(\" refused)"), std::string::npos)
      << LogText();
  EXPECT_EQ(LogText().find(kSecret), std::string::npos);
  EXPECT_EQ(console.find(kSecret), std::string::npos);
}

TEST_F(OutgoingTest, RepliesPastTheBoundFailAndAreNotKept) {
  // As long as the bound itself; with the eight bytes of the marker in front, each reply is past
  // it before any JSON around it is counted.
  const std::string big(http_client::max_reply_bytes, 'x');
  // Stands at the front of the oversized text, so even a shortened copy of a reply in the log or
  // console would be found.
  const std::string marker = "BIGREPLY";
  const std::string big_text = marker + big;
  service::JobMatchServiceImpl match;
  struct Case {
    const char* name;
    std::function<void()> run;
    const char* recorded;
  };
  const Case cases[] = {
      {"coze chat",
       [&] {
         // The body is well-formed JSON, so a parse error cannot be what fails this case.
         coze_.create_reply(200, R"({"code":0,"msg":")" + big_text + R"(","data":{}})");
         match.JobMatchCoze(input_, 1);
       },
       "coze jobmatch failed:AI服务返回内容过大"},
      {"coze message list",
       [&] {
         // Replaces the oversized reply of the case before, since the cases share coze_; otherwise
         // the run would fail there again and never reach the message list.
         coze_.create_reply(200, "");
         coze_.messages(FakeCoze::Finished({big_text}));
         match.JobMatchCoze(input_, 1);
       },
       "coze jobmatch failed:AI服务返回内容过大"},
      {"dify",
       [&] {
         dify_.text_string(big_text);
         match.JobMatchDify(input_, 1);
       },
       "dify jobmatch failed:AI服务返回内容过大"},
      {"openai",
       [&] {
         ai_.content(big_text);
         match.JobMatchOpenAI(input_, 1);
       },
       "openai jobmatch failed:AI服务返回内容过大"},
      {"openai company information",
       [&] {
         // The cases above call one platform's method directly; this one goes through the
         // endpoint, so the platform must be set and then applied with judge::Choose.
         config::Conf.Jobmatchplatform = "openai";
         judge::Choose(config::Conf);
         auto r = http().Get("/api/companyRemark/getCompanyInfoFromAgent?companyName=ACME&forceQuery=true");
         EXPECT_EQ(Msg(r), "AI服务返回内容过大");
       },
       "openai company failed:AI服务返回内容过大"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = Calls().size();
    Try(c.run);
    auto calls = Calls();
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(Line(calls.back()), c.recorded);
  }
  EXPECT_EQ(LogText().find(marker), std::string::npos);
  EXPECT_EQ(Console().find(marker), std::string::npos);
  // The failed company query must not leave a remark behind that later reads could take for an
  // answer.
  EXPECT_EQ(db().Model<models::CompanyRemark>().Count(), 0);
}

TEST_F(OutgoingTest, AtMostFiveCompanyCallsRunAtOnce) {
  (void)Console();  // nothing to read there: let failures show
  service::Timings().openaiRequestLimit = 60s;  // the held requests must not time out
  config::Conf.Jobmatchplatform = "openai";
  judge::Choose(config::Conf);
  ai_.content("一家公司");
  // The fake keeps requests unanswered from here to release(), so the calls pile up and at_once()
  // shows how many were let through.
  ai_.hold();
  // Callers straight into the service: the server itself lets only a few requests on one path
  // run at once, which would hide a missing bound here.
  const size_t n = 3 * service::kCompanyCallsAtOnce;
  // Sized before the threads start and never resized, so each thread can write its own element
  // without a lock. The initial text makes a caller that never finished count as a failure.
  std::vector<std::string> failures(n, "not run");
  std::vector<std::thread> clients;
  for (size_t i = 0; i < n; ++i)
    clients.emplace_back([&, i] {
      try {
        service::companyRemarkServiceImpl{}.GetCompanyInfoFromAgent("C" + std::to_string(i), "", true);
        failures[i].clear();
      } catch (const std::exception& e) {
        failures[i] = e.what();
      }
    });
  // Waits up to 2000 times 5 ms, ten seconds, and stops as soon as the bound is reached.
  for (int i = 0; i < 2000 && ai_.at_once() < service::kCompanyCallsAtOnce; ++i) std::this_thread::sleep_for(5ms);
  // EXPECT rather than ASSERT until the joins: returning early would destroy joinable threads,
  // which terminates the program.
  EXPECT_EQ(ai_.at_once(), service::kCompanyCallsAtOnce);
  // Time for any call past the bound to arrive, were it let through.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(ai_.at_once(), service::kCompanyCallsAtOnce);
  // Must come before the joins, as the callers are waiting for these replies. The remaining two
  // thirds of the calls then get their turn, and most_at_once() covers that phase too.
  ai_.release();
  for (auto& t : clients) t.join();
  for (const auto& failure : failures) EXPECT_EQ(failure, "");
  EXPECT_EQ(ai_.requests().size(), n);
  EXPECT_EQ(ai_.most_at_once(), service::kCompanyCallsAtOnce);
}

TEST_F(OutgoingTest, KeysInAddressesStayOutOfRecordsLogsAndConsole) {
  const std::string closed = "127.0.0.1:" + std::to_string(ClosedPort());
  service::JobMatchServiceImpl match;
  struct Case {
    const char* name;
    std::function<void()> run;
    // A prefix, not the whole line: after the address comes the connection error, whose wording
    // depends on the system.
    std::string recorded;
  };
  const Case cases[] = {
      {"dify, key in the query",
       [&] {
         config::Conf.Difyurl = "http://" + closed + "/v1/workflows/run?api_key=" + kSecret;
         match.JobMatchDify(input_, 1);
       },
       "dify jobmatch failed:发送请求时出错"},
      {"dify, key in a redirect's query",
       [&] {
         config::Conf.Difyurl = dify_.url() + "?api_key=" + kSecret;
         // Two addresses carry the key here, the configured one and the redirect target. The
         // target is a closed port, so the call fails either way.
         dify_.moved("/v1/workflows/run", 307, "http://" + closed + "/v2/run?api_key=" + kSecret);
         match.JobMatchDify(input_, 1);
       },
       "dify jobmatch failed:发送请求时出错"},
      {"openai, key as user-info",
       [&] {
         config::Conf.Openaiurl = "http://me:" + kSecret + "@" + closed + "/v1";
         match.JobMatchOpenAI(input_, 1);
       },
       "openai jobmatch failed:AI服务请求失败: Post \"http://" + closed + "/v1/chat/completions\": "},
      {"coze, key as user-info",
       [&] {
         config::Conf.Cozeurl = "http://me:" + kSecret + "@" + closed;
         match.JobMatchCoze(input_, 1);
       },
       "coze jobmatch failed:Post \"http://" + closed + "/v3/chat?\": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = Calls().size();
    Try(c.run);
    auto calls = Calls();
    ASSERT_EQ(calls.size(), before + 1);
    // rfind with position 0 finds a match only at the start, so this tests for a prefix.
    EXPECT_EQ(Line(calls.back()).rfind(c.recorded, 0), 0u) << Line(calls.back());
    EXPECT_EQ(calls.back().Error.find(kSecret), std::string::npos) << calls.back().Error;
  }
  const std::string log = LogText();
  // Proves that the failures did reach the log; without it, an empty log would pass the search for
  // the key.
  EXPECT_NE(log.find("发送请求时出错"), std::string::npos) << log;
  EXPECT_EQ(log.find(kSecret), std::string::npos) << log;
  const std::string console = Console();
  EXPECT_NE(console.find("发送请求时出错"), std::string::npos);
  EXPECT_EQ(console.find(kSecret), std::string::npos);
}

}  // namespace
