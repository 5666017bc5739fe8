// The user's AI tokens travel to the AI services and back to the client that saved them,
// and nowhere else: not to the console, the statement trace or either log file. The key of
// the OpenAI-compatible service goes only to that service.
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "api/harness.hpp"
#include "judge/judge.hpp"
#include "service/ai_settings.hpp"
#include "support/fake_ai.hpp"
#include "support/sse_reader.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::EventStream;
using testing_support::FakeCoze;
using testing_support::FakeDify;
using testing_support::FakeOpenAI;
using testing_support::HttpReply;

const std::string kCozeToken = "pat_SECRETcoze7f3a9c";
const std::string kDifyToken = "app-SECRETdify42b1e";
const std::string kOpenAiKey = "sk-proj-SECRETopenai5e8d0";

class SecretsTest : public testing_support::ApiTest {
 protected:
  void SetUp() override {
    // Everything the service prints from start-up on, the trace included, lands here.
    testing::internal::CaptureStdout();
    capturing_ = true;
    ApiTest::SetUp();
  }
  void ConfigureBeforeStart() override {
    config::Conf.Token = "Bearer " + kDifyToken;
    config::Conf.Difyurl = dify_.url();
    config::Conf.Jobmatchplatform = "dify";
    config::Conf.Cozeurl = coze_.base_url();
  }
  void TearDown() override {
    if (capturing_) testing::internal::GetCapturedStdout();
    ApiTest::TearDown();
  }
  std::string Console() {
    capturing_ = false;
    return testing::internal::GetCapturedStdout();
  }
  // log/app.log and the daily JSON files beside it.
  std::vector<std::pair<std::string, std::string>> LogFiles() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_ / "log")) {
      std::ifstream in(e.path(), std::ios::binary);
      out.emplace_back(e.path().filename().string(),
                       std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    }
    return out;
  }

  FakeDify dify_;
  FakeCoze coze_;
  bool capturing_ = false;
};

TEST_F(SecretsTest, TokensReachTheirServicesAndNoLogTraceOrConsole) {
  const std::string profile = R"({"basicInfo":"十年C++","limitInfo":"北京","cozeToken":")" + kCozeToken +
                              R"(","jobExclusion":[]})";
  // Saved twice: the first save inserts the row, the second rewrites it.
  ASSERT_EQ(Code(http().Post("/api/myInfo/saveMyInfo", profile)), 200);
  ASSERT_EQ(Code(http().Post("/api/myInfo/saveMyInfo", profile)), 200);
  // A save the binding refuses, with the token in it.
  HttpReply refused =
      http().Post("/api/myInfo/saveMyInfo", R"({"cozeToken":")" + kCozeToken + R"(","autoAiAnalysis":"yes"})");
  EXPECT_EQ(refused.status, 400);
  // The client that saved the token reads it back.
  HttpReply read = http().Get("/api/myInfo/getMyInfo");
  ASSERT_EQ(Code(read), 200);
  EXPECT_EQ(Data(read).Find("cozeToken")->as_string(), kCozeToken);

  // Intake with analysis: the posting is judged by the Dify fake, then by a failing one.
  EventStream events(port());
  ASSERT_EQ(Code(http().Post("/api/jobInfo/addAndUpdateFrequentAndAiMatch",
                             R"({"jobName":"后端","bossName":"甲","taskId":1,"needAiAnalysis":true})")),
            200);
  events.WaitFor("AI分析完成");
  dify_.error(401, "unauthorized", "Access token is invalid");
  ASSERT_EQ(Code(http().Post("/api/jobInfo/addAndUpdateFrequentAndAiMatch",
                             R"({"jobName":"前端","bossName":"乙","taskId":1,"needAiAnalysis":true})")),
            200);
  events.WaitFor("AI分析完成", 2);

  // Company information: one exchange that answers, one the bot refuses, one that fails.
  coze_.messages(FakeCoze::Finished({"一家公司"}));
  ASSERT_EQ(Code(http().Get("/api/companyRemark/getCompanyInfoFromAgent?companyName=ACME&forceQuery=true")), 200);
  coze_.statuses({"failed"});
  coze_.last_error(5000, "bot error");
  EXPECT_EQ(Code(http().Get("/api/companyRemark/getCompanyInfoFromAgent?companyName=ACME&forceQuery=true")), 500);
  coze_.create_error(4100, "token expired");
  EXPECT_EQ(Code(http().Get("/api/companyRemark/getCompanyInfoFromAgent?companyName=ACME&forceQuery=true")), 500);

  // The tokens did travel where they belong.
  auto runs = dify_.requests_to("/v1/workflows/run");
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].header("Authorization"), "Bearer " + kDifyToken);
  auto chats = coze_.requests_to("/v3/chat");
  ASSERT_EQ(chats.size(), 3u);
  EXPECT_EQ(chats[0].header("Authorization"), "Bearer " + kCozeToken);

  std::cout << std::flush;
  const std::string console = Console();
  const std::string framework = console_.str();
  const auto logs = LogFiles();

  // What was looked at really holds the service's output: the profile's statements
  // (masked), the AI exchanges and the request log.
  EXPECT_NE(console.find("`json_objs`"), std::string::npos);
  EXPECT_NE(console.find(R"("cozeToken":"***")"), std::string::npos) << "the trace masks the stored token";
  EXPECT_NE(console.find("请求体JSON:"), std::string::npos);
  EXPECT_NE(console.find("Agent请求失败"), std::string::npos);
  EXPECT_NE(framework.find("/api/myInfo/saveMyInfo"), std::string::npos);
  ASSERT_EQ(logs.size(), 2u);
  for (const auto& [name, text] : logs) {
    EXPECT_NE(text.find("/api/myInfo/getMyInfo"), std::string::npos) << name;
    EXPECT_NE(text.find("响应:"), std::string::npos) << name;
  }

  for (const std::string& token : {kCozeToken, kDifyToken}) {
    EXPECT_EQ(console.find(token), std::string::npos) << token << " on the console";
    EXPECT_EQ(framework.find(token), std::string::npos) << token << " in the framework's lines";
    for (const auto& [name, text] : logs) EXPECT_EQ(text.find(token), std::string::npos) << token << " in " << name;
  }
}

TEST_F(SecretsTest, OpenAiKeyReachesItsServiceAndNoLogTraceConsoleReplyOrRecord) {
  FakeOpenAI ai;
  config::Conf.Jobmatchplatform = "openai";
  judge::Choose(config::Conf);
  config::Conf.Openaiurl = ai.url();
  config::Conf.Openaikey = kOpenAiKey;
  config::Conf.Openaimodel = "gpt-4o-mini";
  const std::string prompt = "PROMPTMARKER 只回答 JSON";
  config::Conf.JobmatchPrompt = prompt;
  ASSERT_EQ(Code(http().Post("/api/myInfo/saveMyInfo",
                             R"({"basicInfo":"PROFILEMARKER","limitInfo":"北京","cozeToken":")" + kCozeToken + R"("})")),
            200);

  // A service that quotes the refused key back, as OpenAI does in part.
  const std::string refusal = "Incorrect API key provided: " + kOpenAiKey + ". You can find your API key at "
                              "https://platform.openai.com/account/api-keys.";
  EventStream events(port());
  ai.always(FakeOpenAI::Error(401, refusal));
  ASSERT_EQ(Code(http().Post("/api/jobInfo/addAndUpdateFrequentAndAiMatch",
                             R"({"jobName":"后端","bossName":"甲","taskId":1,"needAiAnalysis":true})")),
            200);
  // The refused analysis has ended once its call is recorded.
  auto recorded = [&] { return orm::DbToInt(db().Raw("SELECT count(*) FROM ai_calls")[0][0]); };
  for (int i = 0; i < 400 && recorded() < 1; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(recorded(), 1);
  HttpReply company = http().Get("/api/companyRemark/getCompanyInfoFromAgent?companyName=ACME&forceQuery=true");
  EXPECT_EQ(Code(company), 500);
  EXPECT_EQ(Msg(company), "AI服务返回 401: Incorrect API key provided: ***. You can find your API key at "
                          "https://platform.openai.com/account/api-keys.");
  ai.content(R"({"suggest":true,"suggestDesc":"匹配","suggestMatch":85})");
  ASSERT_EQ(Code(http().Post("/api/jobInfo/addAndUpdateFrequentAndAiMatch",
                             R"({"jobName":"前端","bossName":"乙","taskId":1,"needAiAnalysis":true})")),
            200);
  events.WaitFor("AI分析完成");
  ASSERT_EQ(Code(http().Get("/api/companyRemark/getCompanyInfoFromAgent?companyName=ACME&forceQuery=true")), 200);

  // The key did travel where it belongs.
  auto sent = ai.requests_to("/v1/chat/completions");
  ASSERT_EQ(sent.size(), 4u);
  for (const auto& r : sent) EXPECT_EQ(r.header("Authorization"), "Bearer " + kOpenAiKey);

  // What the client can read, and the record of calls itself.
  std::string replies;
  for (const char* target : {"/api/aiCall/getPage?limit=-1", "/api/aiCall/getSummary", "/api/myInfo/getMyInfo",
                             "/api/jobInfo/getJobInfoPage?limit=-1", "/api/companyRemark/getCompanyByName?companyName=ACME"})
    replies += http().Get(target).body + "\n";
  replies += company.body;
  std::string record;
  for (const auto& row : db().Raw("SELECT * FROM ai_calls"))
    for (const auto& cell : row)
      if (auto* text = std::get_if<std::string>(&cell)) record += *text + "\n";
  EXPECT_EQ(recorded(), 4);
  EXPECT_NE(record.find("AI服务返回 401: Incorrect API key provided: ***."), std::string::npos) << record;

  std::cout << std::flush;
  const std::string console = Console();
  const std::string framework = console_.str();
  const auto logs = LogFiles();
  EXPECT_NE(console.find("Incorrect API key provided: ***."), std::string::npos) << "the failure is logged, masked";
  EXPECT_EQ(console.find(kOpenAiKey), std::string::npos) << "on the console";
  EXPECT_EQ(framework.find(kOpenAiKey), std::string::npos) << "in the framework's lines";
  for (const auto& [name, text] : logs) EXPECT_EQ(text.find(kOpenAiKey), std::string::npos) << "in " << name;
  EXPECT_EQ(replies.find(kOpenAiKey), std::string::npos) << replies;
  for (const std::string& secret : {kOpenAiKey, kCozeToken, prompt, std::string("PROFILEMARKER")})
    EXPECT_EQ(record.find(secret), std::string::npos) << secret << " in the record of calls";
}

}  // namespace
