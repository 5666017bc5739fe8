#include "app/boot.hpp"

#include "config/config.hpp"
#include "controllers/envelope.hpp"
#include "dao/dao.hpp"
#include "internal/middleware/logger.hpp"
#include "judge/judge.hpp"
#include "models/models.hpp"
#include "router/router.hpp"
#include "service/job_match_service.hpp"

namespace app {

Service Boot(std::ostream& console, const std::string& db_path) {
  Service s;
  middleware::InitLog();
  // The AI service is chosen here, once, before the resumed analyses can ask it.
  judge::Choose(config::Conf);
  s.db = dao::Init(db_path);
  // Run again before the next request while it fails, and on a file put in place of the
  // open one. Once the tables are there, the analyses the last run was cut short in go on.
  s.migration_error = s.db->Prepare([](orm::Database& db) {
    std::string error = models::AutoMigrate(db);
    if (error.empty()) service::ResumeAnalyses();
    return error;
  });
  s.engine = router::Router(console);
  return s;
}

web::ServerOptions ServerOptions(const std::string& host, uint16_t port) {
  web::ServerOptions options;
  options.address = host;
  options.port = port;
  // A body over the limit gets the service's own envelope rather than the bare status.
  options.too_large_body = controllers::EnvelopeText(500, "请求体过大", &controllers::kNull);
  return options;
}

}  // namespace app
