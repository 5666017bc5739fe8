// Kesa: the local back-end of a job-seeking assistant. Serves the JSON API on port 9999
// (or the configured address) until the process is ended from outside. A few arguments
// (--version, --init, --check) do one thing and end instead; see app::Usage().
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/boot.hpp"
#include "app/example_config.hpp"
#include "app/first_start.hpp"
#include "app/version.hpp"
#include "config/config.hpp"
#include "dao/dao.hpp"
#include "platform/console_sink.hpp"
#include "platform/console_window.hpp"
#include "platform/desktop.hpp"
#include "selfcheck/selfcheck.hpp"
#include "web/server.hpp"

namespace {

// Runs a command that does one thing and ends the program; returns its exit status.
int RunCommand(const app::CommandLine& cli) {
  switch (cli.command) {
    case app::Command::Version:
      platform::Print("kesa " + std::string(app::Version()) + "\n");
      return 0;
    case app::Command::Init:
      if (std::string err = app::WriteExampleConfig("config.yml"); !err.empty()) {
        platform::PrintError(err + "\n");
        return 1;
      }
      platform::Print("已用默认设置写入 config.yml\n");
      return 0;
    case app::Command::Check:
      return selfcheck::CheckCommand(cli.ai, platform::Out());
    case app::Command::Help:
      if (!cli.unknown.empty()) {
        platform::PrintError("不认识的参数 (unknown argument): " + cli.unknown + "\n" + app::Usage());
        return 2;
      }
      platform::Print(app::Usage());
      return 0;
    case app::Command::Serve:
      break;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  platform::SetUpConsole();
  const app::CommandLine cli = app::ReadCommandLine(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  if (cli.command != app::Command::Serve) return RunCommand(cli);

  std::error_code ec;
  const app::StartPlan plan =
      app::PlanStart({std::filesystem::exists("config.yml", ec), platform::OwnsConsole(), platform::InputIsConsole()});
  if (plan.ask_to_create_config) {
    platform::Print(std::string(app::kCreateConfigQuestion));
    if (app::SaysYes(platform::ReadConsoleLine())) {
      if (std::string err = app::WriteExampleConfig("config.yml"); !err.empty()) {
        platform::PrintError(err + "\n");
      } else {
        platform::Print("已用默认设置写入 config.yml\n");
      }
    }
  }
  // Configuration first: without it nothing else may touch the disk.
  config::LoadOrExit("config.yml");
  // A failed table upgrade is in the statement trace; the service still serves.
  app::Service service = app::Boot(platform::Out());

  config::ListenAddress listen;
  (void)config::ParseListen(config::Conf.Listen, listen);  // checked by LoadOrExit
  web::Server server(*service.engine, app::ServerOptions(listen.host, listen.port));
  if (std::string warning = config::ListenWarning(listen); !warning.empty()) platform::Print(warning + "\n");
  const std::string dashboard = app::DashboardUrl(listen);
  platform::Print("[WEB-debug] 仪表盘 (dashboard): " + dashboard + "\n");
  platform::Print("[WEB-debug] Listening and serving HTTP on " + listen.shown + "\n");
  if (std::string err = server.Listen(); !err.empty()) {
    platform::Print("[WEB-debug] [ERROR] " + err + "\n");
    platform::HoldWindowBeforeExit();
    return 0;
  }
  if (plan.open_dashboard) platform::OpenInBrowser(dashboard);
  // A damaged file is told on the console a moment after serving begins; requests that meet
  // the damage meanwhile fail with SQLite's own error.
  std::jthread check_file;
  if (service.db->ok()) check_file = std::jthread([path = service.db->path()] { dao::CheckFile(path); });
  server.Run();
  return 0;
}
