/*
 * Builds the recovery reply, the envelope without a data key.
 */
#include "controllers/envelope.hpp"

namespace controllers {

void ReturnRecovery(web::Context& c, std::string_view msg) {
  // The type is spelled out because a bare nullptr gives nothing to deduce it from.
  c.JSON(200, EnvelopeText<json::Value>(500, msg, nullptr));
}

}  // namespace controllers
