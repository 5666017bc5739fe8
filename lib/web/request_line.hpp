#pragma once
// The framework's own first step of every chain: one console line per request, with its
// status, time taken, client, method and path.
#include <ostream>

#include "web/context.hpp"

namespace web {

Handler ConsoleLogger(std::ostream& out);

}  // namespace web
