#pragma once
// The request log: one entry per handled request, plus its duration on the console. An
// event stream's request lasts as long as its client stays: its entry is written when the
// stream ends.
#include "web/context.hpp"

namespace middleware {

// The request-log step that joins every route's chain: an entry in Log (which writes to
// its files once InitLog has run) and the duration on the console. `latency_time` is
// recorded in microseconds.
web::Handler LoggerToFile();

}  // namespace middleware
