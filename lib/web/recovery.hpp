#pragma once
// The framework's own second step of every chain: a last-resort recovery for failures that
// escape everything after it: the request is answered 500 and the failure, with a stack
// trace, goes to the error stream.
#include <ostream>

#include "web/context.hpp"

namespace web {

Handler LastResortRecovery(std::ostream& err);

}  // namespace web
