// Kesa: the local back-end of a job-seeking assistant. Serves the JSON API on port 9999
// (or the configured address) until the process is ended from outside.
#include "config/config.hpp"
#include "dao/dao.hpp"
#include "internal/middleware/request_log.hpp"
#include "models/models.hpp"
#include "platform/console.hpp"
#include "router/router.hpp"
#include "web/server.hpp"

int main() {
  platform::SetUpConsole();
  // Configuration first: without it nothing else may touch the disk.
  config::LoadOrExit("config.yml");

  web::Handler request_log = middleware::LoggerToFile();
  dao::Init();
  models::AutoMigrate(dao::Db());

  auto engine = router::Router(platform::Out(), std::move(request_log));

  config::ListenAddress listen;
  (void)config::ParseListen(config::Conf.Listen, listen);  // checked by LoadOrExit
  web::ServerOptions options;
  options.address = listen.host;
  options.port = listen.port;
  options.too_large_body = R"({"code":500,"msg":"请求体过大","data":null})";
  web::Server server(*engine, options);
  platform::Print("[WEB-debug] Listening and serving HTTP on " + listen.shown + "\n");
  if (std::string err = server.Listen(); !err.empty()) {
    platform::Print("[WEB-debug] [ERROR] " + err + "\n");
    platform::HoldWindowBeforeExit();
    return 0;
  }
  server.Run();
  return 0;
}
