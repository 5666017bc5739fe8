// The user's AI tokens travel to the AI services and back to the client that saved them,
// and nowhere else: not to the console, the statement trace or either log file.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "api/harness.hpp"
#include "service/ai_settings.hpp"
#include "support/fake_ai.hpp"
#include "support/sse_reader.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::EventStream;
using testing_support::FakeCoze;
using testing_support::FakeDify;
using testing_support::HttpReply;

const std::string kCozeToken = "pat_SECRETcoze7f3a9c";
const std::string kDifyToken = "app-SECRETdify42b1e";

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

}  // namespace
