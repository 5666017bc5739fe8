#pragma once
// Builds the HTTP engine: the middleware chain every request passes, the API viewer and
// the route table of the JSON API under /api.
#include <memory>
#include <ostream>

#include "web/engine.hpp"

namespace router {

// `console` receives the framework's own lines (route list, per-request lines); the
// request log joins every chain after the cross-origin step.
std::unique_ptr<web::Engine> Router(std::ostream& console);

// Turns an unexpected failure of any later step into the recovery reply, logs it and
// prints the stack.
void customRecovery(web::Context& c);

}  // namespace router
