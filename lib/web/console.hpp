#pragma once
// The framework's own first two steps of every chain: a console line per request, and a
// last-resort recovery for failures that escape everything after it.
#include <ostream>

#include "web/context.hpp"

namespace web {

Handler ConsoleLogger(std::ostream& out);
Handler LastResortRecovery(std::ostream& err);

}  // namespace web
