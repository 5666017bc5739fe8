#pragma once
// The whole service in-process: a fresh working directory with its own test.db, the real
// router and services, served on an ephemeral loopback port.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "config/config.hpp"
#include "dao/dao.hpp"
#include "internal/middleware/request_log.hpp"
#include "json/parse.hpp"
#include "models/models.hpp"
#include "router/router.hpp"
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
    db_ = dao::Init("test.db");
    models::AutoMigrate(*db_);
    engine_ = router::Router(console_, middleware::LoggerToFile());
    web::ServerOptions o;
    o.address = "127.0.0.1";
    o.port = 0;
    o.io_threads = 1;
    o.too_large_body = R"({"code":500,"msg":"请求体过大","data":null})";
    server_ = std::make_unique<web::Server>(*engine_, o);
    ASSERT_EQ(server_->Listen(), "");
    server_->Start();
    http_ = std::make_unique<HttpClient>(server_->port());
  }
  void TearDown() override {
    server_.reset();
    service::Timings() = saved_timings_;
    std::filesystem::current_path("/");
    RemoveTree(dir_);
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
