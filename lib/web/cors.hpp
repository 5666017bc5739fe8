#pragma once
// Cross-origin step: adds the headers browsers need for requests from other origins and
// answers preflight requests itself.
#include <string>
#include <vector>

#include "web/context.hpp"

namespace web {

struct CorsOptions {
  std::vector<std::string> allow_methods;
  std::vector<std::string> allow_headers;
  bool allow_credentials = false;
  int max_age_seconds = 0;
};

// Every origin is accepted and answered with the literal "*".
Handler Cors(CorsOptions options);

}  // namespace web
