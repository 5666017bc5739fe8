// Kesa: the local back-end of a job-seeking assistant. Serves the JSON API on port 9999
// (or the configured address) until the process is ended from outside.
#include "app/boot.hpp"
#include "config/config.hpp"
#include "platform/console.hpp"
#include "web/server.hpp"

int main() {
  platform::SetUpConsole();
  // Configuration first: without it nothing else may touch the disk.
  config::LoadOrExit("config.yml");
  // A failed table upgrade is in the statement trace; the service still serves.
  app::Service service = app::Boot(platform::Out());

  config::ListenAddress listen;
  (void)config::ParseListen(config::Conf.Listen, listen);  // checked by LoadOrExit
  web::Server server(*service.engine, app::ServerOptions(listen.host, listen.port));
  if (std::string warning = config::ListenWarning(listen); !warning.empty()) platform::Print(warning + "\n");
  platform::Print("[WEB-debug] Listening and serving HTTP on " + listen.shown + "\n");
  if (std::string err = server.Listen(); !err.empty()) {
    platform::Print("[WEB-debug] [ERROR] " + err + "\n");
    platform::HoldWindowBeforeExit();
    return 0;
  }
  server.Run();
  return 0;
}
