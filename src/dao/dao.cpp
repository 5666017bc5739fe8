#include "dao/dao.hpp"

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "internal/middleware/logger.hpp"
#include "platform/console_sink.hpp"
#include "platform/memory.hpp"

namespace dao {
namespace {

std::mutex handles_mu;  // guards handles
// Every handle Init made; earlier ones are kept for those still holding a reference.
std::vector<std::shared_ptr<orm::Database>>& handles() {
  static std::vector<std::shared_ptr<orm::Database>> h;
  return h;
}
std::atomic<orm::Database*> current{nullptr};  // the last one, read on every statement

// SQLite's quick check of the whole file, which only reads it: one line naming the file
// and what is wrong, empty when it is sound.
std::string DamageFound(orm::Database& db) {
  constexpr size_t kShown = 3;  // a damaged file can list thousands of problems
  std::vector<std::vector<orm::DbValue>> rows;
  try {
    rows = db.Raw("PRAGMA quick_check(" + std::to_string(kShown) + ")");
  } catch (const orm::DbError& e) {
    rows = {{std::string(e.what())}};
  }
  std::string problems;
  for (const auto& row : rows) {
    const std::string* text = row.empty() ? nullptr : std::get_if<std::string>(&row[0]);
    if (!text || *text == "ok") continue;
    if (!problems.empty()) problems += "; ";
    problems += *text;
  }
  if (problems.empty()) return {};
  for (char& ch : problems)
    if (ch == '\n' || ch == '\r') ch = ' ';
  return "database " + db.path() + " is damaged (quick_check: " + problems +
         "); it is left as it is: restore it from a copy or move it away to start with an empty one";
}

}  // namespace

std::string MaskSecrets(std::string_view text) { return orm::MaskJsonMembers(text, "cozeToken"); }

std::shared_ptr<orm::Database> Init(const std::string& path) {
  orm::SetTraceRedactor(MaskSecrets);
  orm::Database::Options options;
  options.max_idle = 10;
  options.max_open = 100;
  options.max_lifetime = std::chrono::hours(1);
  options.report = [](const std::string& problem) { middleware::Log.Error(problem); };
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

void CheckFile(const std::string& path) {
  {
    orm::Database::Options one;
    one.max_open = 1;
    one.max_idle = 0;
    auto db = orm::Database::Open(path, one);
    if (!db->ok()) return;  // Init has said why
    if (std::string damage = DamageFound(*db); !damage.empty()) middleware::Log.Error(damage);
  }
  platform::ReleaseFreeMemory();
}

orm::Database& Db() {
  orm::Database* db = current.load();
  if (!db) throw std::logic_error("dao: the database is used before Init");
  return *db;
}

}  // namespace dao
