#pragma once
// The whole service in-process: a fresh working directory with its own test.db, the real
// router and services, served on an ephemeral loopback port.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "app/boot.hpp"
#include "config/config.hpp"
#include "dao/dao.hpp"
#include "json/parse.hpp"
#include "models/models.hpp"
#include "pool/global_pool.hpp"
#include "service/ai_settings.hpp"
#include "support/http_client.hpp"
#include "support/temp_dir.hpp"
#include "web/server.hpp"

namespace testing_support {

class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("kesa-api");
    std::filesystem::current_path(dir_);
    config::Conf = config::Config{};
    // AI exchanges against the fakes poll every few milliseconds, give up after 2 s and
    // count a 429's seconds in milliseconds, so no test waits the service's real intervals.
    saved_timings_ = service::Timings();
    service::Timings().jobPollInterval = std::chrono::milliseconds(5);
    service::Timings().companyPollInterval = std::chrono::milliseconds(5);
    service::Timings().cozeRequestLimit = std::chrono::milliseconds(2000);
    service::Timings().cozeExchangeLimit = std::chrono::milliseconds(2000);
    service::Timings().difyCallLimit = std::chrono::milliseconds(2000);
    service::Timings().openaiRequestLimit = std::chrono::milliseconds(2000);
    service::Timings().retryAfterSecond = std::chrono::milliseconds(1);
    ConfigureBeforeStart();
    app::Service service = app::Boot(console_);
    ASSERT_EQ(service.migration_error, "");
    db_ = std::move(service.db);
    engine_ = std::move(service.engine);
    web::ServerOptions o = app::ServerOptions("127.0.0.1", 0);
    o.io_threads = 1;
    server_ = std::make_unique<web::Server>(*engine_, o);
    ASSERT_EQ(server_->Listen(), "");
    server_->Start();
    http_ = std::make_unique<HttpClient>(server_->port());
  }
  void TearDown() override {
    WaitForAnalyses();
    server_.reset();
    service::Timings() = saved_timings_;
    std::filesystem::current_path("/");
    RemoveTree(dir_);
  }
  // Analyses a test started may still run (a batch, a posting analysed after its reply):
  // they would write into the next test's database, so the test waits for them to end.
  static void WaitForAnalyses() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto settled = [](const workers::Pool* p) {
      return !p || (p->running() == p->idle() && p->waiting() == 0 && p->queued() == 0);
    };
    for (;;) {
      // Batch feeders first: once they have ended, nothing submits more analyses.
      if (settled(&pool::Background()) && settled(pool::GlobalPool.load())) return;
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "analyses still running 30 s after the test";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // Tests override this to set config::Conf or timings before the service starts.
  virtual void ConfigureBeforeStart() {}

  HttpClient& http() { return *http_; }
  // Replaces the stored profile with `text` as it is, bypassing the save endpoint's checks.
  void StoreProfile(const std::string& text) {
    db().Table("json_objs").Where("key = ?", "myInfo").Delete();
    models::JsonObj row;
    row.Key = "myInfo";
    row.Data = text;
    db().Create(row);
  }
  orm::Database& db() { return *db_; }
  uint16_t port() const { return server_->port(); }

  // A posting as the client collects it: job, company and salary, a fixed description and
  // an active company.
  static models::JobInfo Posting(std::string name, std::string boss = "ACME", std::string salary = "10-20K") {
    models::JobInfo j;
    j.JobName = std::move(name);
    j.BossName = std::move(boss);
    j.Salary = std::move(salary);
    j.Desc = "负责后端服务";
    j.BossActiveTime = "刚刚活跃";
    return j;
  }
  // Stores a task (named "采集" unless `t` has a name); returns its id.
  int64_t NewTask(models::Task t = {}) {
    if (t.Name.empty()) t.Name = "采集";
    db().Create(t);
    return t.Id;
  }
  // The stored posting and task of an id.
  models::JobInfo Row(int64_t id) {
    models::JobInfo j;
    db().Where("id = ?", id).First(j);
    return j;
  }
  models::Task TaskRow(int64_t id) {
    models::Task t;
    db().Where("id = ?", id).First(t);
    return t;
  }
  // Everything the service has written to log/app.log so far.
  std::string LogText() {
    std::ifstream in(dir_ / "log" / "app.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // Parses a reply body that must be JSON.
  static json::Value Json(const HttpReply& r) {
    auto p = json::Parse(r.body);
    EXPECT_TRUE(p.ok()) << r.body;
    return p.value;
  }
  // The envelope's code, msg and data of a reply.
  static int64_t Code(const HttpReply& r) { return *Json(r).Find("code")->AsInt64(); }
  static std::string Msg(const HttpReply& r) { return Json(r).Find("msg")->as_string(); }
  static json::Value Data(const HttpReply& r) {
    auto v = Json(r);
    auto* d = v.Find("data");
    return d ? *d : json::Value();
  }

  service::AiTimings saved_timings_;
  std::filesystem::path dir_;
  std::ostringstream console_;
  std::shared_ptr<orm::Database> db_;
  std::unique_ptr<web::Engine> engine_;
  std::unique_ptr<web::Server> server_;
  std::unique_ptr<HttpClient> http_;
};

}  // namespace testing_support
