#pragma once
// Cross-origin step: adds the headers browsers need for requests from other origins and
// answers preflight requests itself.
#include <optional>
#include <string>
#include <vector>

#include "web/context.hpp"

namespace web {

struct CorsOptions {
  std::vector<std::string> allow_methods;
  std::vector<std::string> allow_headers;
  bool allow_credentials = false;
  int max_age_seconds = 0;
  // Absent: every origin is answered with the literal "*". Present: an origin of the list
  // (patterns as web::OriginList reads them) is echoed, with "Vary: Origin", and any other
  // gets no cross-origin headers.
  std::optional<std::vector<std::string>> allow_origins = std::nullopt;
};

Handler Cors(CorsOptions options);

}  // namespace web
