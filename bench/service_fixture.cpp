/*
 * Boots the service inside the benchmark process and tears it down again. The constructor changes
 * the process-wide working directory and config::Conf, so fixtures must not overlap in one
 * process. Failures at boot, migration or listen surface as exceptions.
 */
#include "service_fixture.hpp"

#include <iostream>
#include <random>
#include <stdexcept>

#include "app/boot.hpp"
#include "config/config.hpp"
#include "models/models.hpp"
#include "postings.hpp"

namespace bench {

ScratchDir::ScratchDir(const std::string& name, bool keep) : keep_(keep) {
  path_ = std::filesystem::temp_directory_path() / ("kesa-bench-" + name + "-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // Leaves the directory before it is deleted, so the process is not left in a removed one; the
  // error_code overloads report failure without throwing from a destructor.
  if (std::filesystem::current_path(ec) == path_) std::filesystem::current_path("/", ec);
  if (keep_) {
    std::cerr << "kept " << path_.string() << "\n";
    return;
  }
  std::filesystem::remove_all(path_, ec);
}

ServiceFixture::ServiceFixture(const std::string& name, bool seed) : dir_(name) {
  std::filesystem::current_path(dir_.path());
  config::Conf = config::Config{};
  app::Service service = app::Boot(std::cout);
  if (!service.migration_error.empty()) throw std::runtime_error("migration failed: " + service.migration_error);
  db_ = std::move(service.db);
  engine_ = std::move(service.engine);
  if (seed) Seed(*db_);
  engine_->Root().GET(kConstantRoute, [](web::Context& c) {
    c.JSON(200, R"({"code":200,"msg":"操作成功","data":""})");
  });
  // The product's settings, but loopback and any free port.
  server_ = std::make_unique<web::Server>(*engine_, app::ServerOptions("127.0.0.1", 0));
  if (std::string err = server_->Listen(); !err.empty()) throw std::runtime_error("listen: " + err);
  server_->Start();
}

ServiceFixture::~ServiceFixture() {
  // The server was built on a reference to *engine_, so it goes first; dir_, declared first, is
  // destroyed last.
  server_.reset();
  engine_.reset();
}

void Migrate(orm::Database& db) {
  if (std::string err = models::AutoMigrate(db); !err.empty()) throw std::runtime_error("migration failed: " + err);
}

void DropJobIndexes(orm::Database& db) {
  // Indexes SQLite makes itself for UNIQUE or PRIMARY KEY have NULL sql and cannot be dropped.
  auto rows = db.Raw("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'job_infos' AND sql IS NOT NULL");
  for (const auto& row : rows) db.Exec("DROP INDEX `" + std::get<std::string>(row[0]) + "`");
}

}  // namespace bench
