#include "app/boot.hpp"

#include "dao/dao.hpp"
#include "internal/middleware/logger.hpp"
#include "models/models.hpp"
#include "router/router.hpp"

namespace app {

Service Boot(std::ostream& console, const std::string& db_path) {
  Service s;
  middleware::InitLog();
  s.db = dao::Init(db_path);
  s.migration_error = models::AutoMigrate(*s.db);
  s.engine = router::Router(console);
  return s;
}

web::ServerOptions ServerOptions(const std::string& host, uint16_t port) {
  web::ServerOptions options;
  options.address = host;
  options.port = port;
  // A body over the limit gets the service's own envelope rather than the bare status.
  options.too_large_body = R"({"code":500,"msg":"请求体过大","data":null})";
  return options;
}

}  // namespace app
