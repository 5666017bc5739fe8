/*
 * Checks the service from launch to its first logged request: which settings or conditions end it,
 * with what status and message, and what it prints and writes on the way. Each test prepares a
 * fresh directory, with or without a config.yml, starts the binary there and reads its output and
 * the files it leaves. Runs that should end go through Wait, and serving ones through WaitServing
 * and Kill. The tests share port 9999, so they cannot run side by side.
 */
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <regex>

#include "process/process_support.hpp"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// Has no listen line, so a test can append its own; without one the service reports :9999. The
// token is a distinctive text that can be searched for in the output.
const char* kConfig = "difyurl: http://127.0.0.1:1/run\ntoken: Bearer secret-dify-key\njobmatchplatform: dify\n";

// The absent test.db and log show that the run ended before creating either. The pattern also
// requires a date and time in front of the message.
TEST(Startup, WithoutConfigExitsWithStatusOneAndTouchesNothing) {
  fs::path dir = MakeTempDir();
  ServiceProcess p(dir);
  p.Start();
  EXPECT_EQ(p.Wait(), 1);
  EXPECT_TRUE(std::regex_search(p.Stderr(), std::regex(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} 无法读取文件: )")))
      << p.Stderr();
  EXPECT_FALSE(fs::exists(dir / "test.db"));
  EXPECT_FALSE(fs::exists(dir / "log"));
}

TEST(Startup, MalformedConfigExitsWithStatusOne) {
  fs::path dir = MakeTempDir();
  // The same key twice is what makes this file malformed.
  std::ofstream(dir / "config.yml") << "difyurl: a\ndifyurl: b\n";
  ServiceProcess p(dir);
  p.Start();
  EXPECT_EQ(p.Wait(), 1);
  EXPECT_NE(p.Stderr().find("无法解析 YAML: "), std::string::npos) << p.Stderr();
  EXPECT_FALSE(fs::exists(dir / "test.db"));
}

TEST(Startup, ListenSettingChoosesTheAddress) {
  {
    fs::path dir = MakeTempDir();
    std::ofstream(dir / "config.yml") << kConfig << "listen: \"127.0.0.1:9999\"\n";
    ServiceProcess p(dir);
    p.Start();
    ASSERT_TRUE(p.WaitServing()) << p.Stdout() << p.Stderr();
    // Kill also frees port 9999. The output can still be read afterwards because it lives in a
    // file.
    p.Kill();
    EXPECT_NE(p.Stdout().find("Listening and serving HTTP on 127.0.0.1:9999\n"), std::string::npos) << p.Stdout();
    EXPECT_EQ(p.Stdout().find("[WARNING] Listening on"), std::string::npos) << "loopback needs no warning";
  }
  // A value that is no address ends start-up before anything is written.
  fs::path dir = MakeTempDir();
  std::ofstream(dir / "config.yml") << kConfig << "listen: \"0.0.0.0\"\n";
  ServiceProcess p(dir);
  p.Start();
  EXPECT_EQ(p.Wait(), 1);
  EXPECT_NE(p.Stderr().find("配置项 listen 无效: \"0.0.0.0\""), std::string::npos) << p.Stderr();
  EXPECT_FALSE(fs::exists(dir / "test.db"));
}

TEST(Startup, FirstStartCreatesDatabaseAndLogsRequests) {
  fs::path dir = MakeTempDir();
  std::ofstream(dir / "config.yml") << kConfig;
  ServiceProcess p(dir);
  p.Start();
  ASSERT_TRUE(p.WaitServing()) << p.Stdout() << p.Stderr();
  HttpClient http(9999);
  auto r = http.Get("/api/task/getRecentTask");
  EXPECT_EQ(r.status, 200);
  // Leaves time for the request's log lines to reach the files, since the client may have its
  // reply before they are written.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::string out = p.Stdout();
  p.Kill();

  // Configuration line first, token masked, then the database and the framework's lines.
  EXPECT_EQ(out.rfind("{http://127.0.0.1:1/run *** dify}\n", 0), 0u) << out;
  EXPECT_EQ(out.find("secret-dify-key"), std::string::npos);
  size_t db = out.find("open database success");
  size_t create = out.find("CREATE TABLE `job_infos`");
  size_t listen = out.find("Listening and serving HTTP on :9999");
  // Each position is checked before the comparisons: npos is the largest size_t, so a missing
  // listen line would otherwise pass as coming last.
  ASSERT_NE(db, std::string::npos);
  ASSERT_NE(create, std::string::npos);
  ASSERT_NE(listen, std::string::npos);
  EXPECT_LT(db, create);
  EXPECT_LT(create, listen);
  // Every address is open to the network: the framework's warnings say so.
  size_t open = out.find("[WEB-debug] [WARNING] Listening on :9999 is not limited to this machine");
  ASSERT_NE(open, std::string::npos) << out;
  EXPECT_LT(open, listen);
  EXPECT_EQ(out.find("\nerr "), std::string::npos) << "the log directory is made before the text file opens";

  // Duration line, then the text line; the same line ends log/app.log.
  std::smatch m;
  // Group 1 is the duration's unit and group 2 the whole text line, which is then looked up in
  // app.log. The match refers into out, so out must stay unchanged while m is used.
  std::regex text_line(
      R"(\n[0-9.]+(ns|µs|ms|s)\n(time="[^"]+" level=info client_ip=127\.0\.0\.1 latency_time=\d+ req_method=GET req_uri=/api/task/getRecentTask status_code=200\n))");
  ASSERT_TRUE(std::regex_search(out, m, text_line)) << out;
  std::string app_log = ReadFile(dir / "log/app.log");
  EXPECT_NE(app_log.find(m[2].str()), std::string::npos);

  std::string daily;
  // The file is found by prefix, so the test need not know the rest of its name. The dot after
  // app.log leaves out app.log itself.
  for (const auto& e : fs::directory_iterator(dir / "log"))
    if (e.path().filename().string().rfind("app.log.", 0) == 0) daily = ReadFile(e.path());
  // The pattern fixes the order of the members and wants latency_time and status_code as bare
  // numbers, not strings.
  EXPECT_TRUE(std::regex_search(
      daily, std::regex(R"(\{"client_ip":"127\.0\.0\.1","latency_time":\d+,"level":"info","msg":"",)"
                        R"("req_method":"GET","req_uri":"/api/task/getRecentTask","status_code":200,)"
                        R"("time":"\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}"\}\n)")))
      << daily;
  EXPECT_TRUE(fs::exists(dir / "test.db"));
}

// The test itself holds port 9999, so the service goes through its start-up and fails only at
// bind. That failure is printed to standard output, and the exit status is still 0.
TEST(Startup, PortTakenEndsWithStatusZeroAfterFullStartUp) {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor blocker(ioc);
  blocker.open(boost::asio::ip::tcp::v4());
  // On POSIX systems this lets the bind succeed while closed connections from an earlier test
  // linger on the port.
  blocker.set_option(boost::asio::socket_base::reuse_address(true));
  blocker.bind({boost::asio::ip::tcp::v4(), 9999});
  blocker.listen();
  fs::path dir = MakeTempDir();
  std::ofstream(dir / "config.yml") << kConfig;
  ServiceProcess p(dir);
  p.Start();
  EXPECT_EQ(p.Wait(), 0);
  std::string out = p.Stdout();
  EXPECT_NE(out.find("open database success"), std::string::npos);
  EXPECT_NE(out.find("/api/task/getRecentTask"), std::string::npos) << "route lines are printed";
  EXPECT_NE(out.find("[WEB-debug] [ERROR] listen tcp :9999: bind: "), std::string::npos) << out;
#ifndef _WIN32
  EXPECT_NE(out.find("address already in use"), std::string::npos) << out;  // Windows words it in the user's language
#endif
  // This text must not appear when the port could not be bound.
  EXPECT_EQ(out.find("初始化pool"), std::string::npos);
}

}  // namespace
