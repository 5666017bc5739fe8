// A new user's first run: the example as config.yml, the dashboard's address among the
// start-up lines, and the check run beside a serving Kesa.
#include <gtest/gtest.h>

#include "process/process_support.hpp"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

TEST(FirstRun, InitThenServeThenCheckBesideTheService) {
  fs::path dir = MakeTempDir();
  {
    ServiceProcess init(dir);
    init.Start({"--init"});
    ASSERT_EQ(init.Wait(), 0) << init.Stderr();
  }
  // The shipped settings as they are: Coze judges, with the profile's token.
  ServiceProcess service(dir);
  service.Start();
  ASSERT_TRUE(service.WaitServing()) << service.Stdout() << service.Stderr();
  const std::string out = service.Stdout();
  const std::string lines =
      "[WEB-debug] 仪表盘 (dashboard): http://127.0.0.1:9999/ui/\n"
      "[WEB-debug] Listening and serving HTTP on 127.0.0.1:9999\n";
  EXPECT_NE(out.find(lines), std::string::npos) << out;

  auto check = [&] {
    ServiceProcess p(dir);
    p.Start({"--check"});
    const int status = p.Wait();
    return std::make_pair(status, p.Stdout());
  };
  auto [before, before_out] = check();
  EXPECT_EQ(before, 1) << before_out;
  EXPECT_NE(before_out.find("还没有保存个人资料"), std::string::npos) << before_out;

  HttpClient http(9999);
  auto saved = http.Post("/api/myInfo/saveMyInfo", R"({"basicInfo":"C++","limitInfo":"上海","cozeToken":"pat_x"})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  auto [after, after_out] = check();
  EXPECT_EQ(after, 0) << after_out;
  EXPECT_NE(after_out.find("[ 正常 ] 个人资料"), std::string::npos) << after_out;

  // The service answers the same findings.
  auto r = http.Get("/api/selfCheck/get");
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find(R"("key":"profile","level":"ok")"), std::string::npos) << r.body;
  service.Kill();
  RemoveTree(dir);
}

}  // namespace
