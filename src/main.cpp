// Kesa: the local back-end of a job-seeking assistant. Serves the JSON API on port 9999
// until the process is ended from outside.
#include <iostream>

#include "config/config.hpp"
#include "dao/dao.hpp"
#include "internal/middleware/request_log.hpp"
#include "models/models.hpp"
#include "router/router.hpp"
#include "web/server.hpp"

int main() {
  // Configuration first: without it nothing else may touch the disk.
  config::LoadOrExit("config.yml");

  web::Handler request_log = middleware::LoggerToFile();
  dao::Init();
  models::AutoMigrate(dao::Db());

  auto engine = router::Router(std::cout, std::move(request_log));

  web::ServerOptions options;
  options.port = 9999;
  options.too_large_body = R"({"code":500,"msg":"请求体过大","data":null})";
  web::Server server(*engine, options);
  std::cout << "[WEB-debug] Listening and serving HTTP on :9999\n" << std::flush;
  if (std::string err = server.Listen(); !err.empty()) {
    std::cout << "[WEB-debug] [ERROR] " << err << "\n" << std::flush;
    return 0;
  }
  server.Run();
  return 0;
}
