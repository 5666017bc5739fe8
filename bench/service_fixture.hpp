#pragma once
// The whole service in-process, started as main() starts it, in a scratch working directory of
// its own: test.db with its tables, the log files, the router with its middleware chain
// (console lines and the statement trace go to standard output, as in the product) and
// the server with the product's I/O threads, on an ephemeral loopback port.
//
// One more route, GET /bench/constant, replies a constant envelope through the same
// chain: the framework's ceiling for the HTTP overhead figure.
#include <filesystem>
#include <memory>
#include <string>

#include "orm/database.hpp"
#include "web/engine.hpp"
#include "web/server.hpp"

namespace bench {

// A fresh directory under the system's temporary directory, removed on destruction unless
// it is to be kept (its path is then printed on standard error).
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& name, bool keep = false);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  bool keep_;
};

inline constexpr const char* kConstantRoute = "/bench/constant";

class ServiceFixture {
 public:
  // Makes the scratch directory the working directory and starts everything. The
  // database is seeded (profile, company remarks, past tasks) unless `seed` is false.
  explicit ServiceFixture(const std::string& name, bool seed = true);
  ~ServiceFixture();

  uint16_t port() const { return server_->port(); }
  orm::Database& db() { return *db_; }
  std::string db_path() const { return (dir_.path() / "test.db").string(); }
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  ScratchDir dir_;
  std::shared_ptr<orm::Database> db_;
  std::unique_ptr<web::Engine> engine_;
  std::unique_ptr<web::Server> server_;
};

// Creates the service's tables and indexes in `db`; throws when that fails.
void Migrate(orm::Database& db);

// Drops the indexes the migration adds to job_infos, to measure the service without them.
void DropJobIndexes(orm::Database& db);

}  // namespace bench
