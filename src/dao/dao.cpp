#include "dao/dao.hpp"

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "internal/middleware/logger.hpp"
#include "platform/console.hpp"

namespace dao {
namespace {

std::mutex handles_mu;  // guards handles
// Every handle Init made; earlier ones are kept for those still holding a reference.
std::vector<std::shared_ptr<orm::Database>>& handles() {
  static std::vector<std::shared_ptr<orm::Database>> h;
  return h;
}
std::atomic<orm::Database*> current{nullptr};  // the last one, read on every statement

}  // namespace

std::string MaskSecrets(std::string_view text) { return orm::MaskJsonMembers(text, "cozeToken"); }

std::shared_ptr<orm::Database> Init(const std::string& path) {
  orm::SetTraceRedactor(MaskSecrets);
  orm::Database::Options options;
  options.max_idle = 10;
  options.max_open = 100;
  options.max_lifetime = std::chrono::hours(1);
  auto db = orm::Database::Open(path, options);
  if (db->ok()) {
    platform::Print("open database success\n");
  } else {
    middleware::Log.Error("failed to connect database");
    middleware::Log.Error(db->error());
  }
  std::lock_guard lock(handles_mu);
  handles().push_back(db);
  current.store(db.get());
  return db;
}

orm::Database& Db() {
  orm::Database* db = current.load();
  if (!db) throw std::logic_error("dao: the database is used before Init");
  return *db;
}

}  // namespace dao
