#pragma once
// The request log: one entry per handled request, plus its duration on the console. An
// event stream's request lasts as long as its client stays: its entry is written when the
// stream ends.
#include "web/context.hpp"

namespace middleware {

// Sets up Log (console, log/app.log and the daily files) and returns the request-log
// step that joins every route's chain. `latency_time` is recorded in microseconds.
web::Handler LoggerToFile();

}  // namespace middleware
