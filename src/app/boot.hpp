#pragma once
// Start-up of the service, the one path the program, the API tests and the benchmarks take.
//   config::LoadOrExit("config.yml");            // the configuration first
//   app::Service service = app::Boot(platform::Out());
//   web::Server server(*service.engine, app::ServerOptions(host, port));
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "orm/database.hpp"
#include "web/engine.hpp"
#include "web/server.hpp"

namespace app {

struct Service {
  std::shared_ptr<orm::Database> db;
  std::unique_ptr<web::Engine> engine;
  // Why the tables could not be created or upgraded, empty when they were. The service
  // still starts: the statement trace shows the failure, and the handle tries again before
  // the next request until it succeeds.
  std::string migration_error;
};

// Runs the start-up steps that follow reading the configuration, in this order: the log
// files (so that the steps after it can log), the choice of the AI service that judges
// (judge::Choose, from config::Conf), the database at `db_path` with its tables
// and then the analyses the last run left unfinished (handed to the pool from a
// background thread), the router. `console` receives the framework's lines (route list, one line per request).
Service Boot(std::ostream& console, const std::string& db_path = "test.db");

// The server settings the service runs with on `host`:`port` (port 0: any free port).
web::ServerOptions ServerOptions(const std::string& host, uint16_t port);

}  // namespace app
