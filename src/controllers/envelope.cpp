#include "controllers/envelope.hpp"

namespace controllers {

void ReturnRecovery(web::Context& c, std::string_view msg) {
  std::string out = "{\"code\":500,\"msg\":";
  json::AppendQuoted(out, msg);
  out += "}";
  c.JSON(200, out);
}

}  // namespace controllers
