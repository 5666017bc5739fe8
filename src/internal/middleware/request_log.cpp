#include "internal/middleware/request_log.hpp"

#include <chrono>
#include <string>

#include "internal/middleware/logger.hpp"
#include "logging/duration.hpp"
#include "platform/console_sink.hpp"

namespace middleware {

namespace {

using Clock = std::chrono::steady_clock;

// What a request's entry says, taken while its context is still there.
struct RequestEntry {
  int status;
  std::string client_ip, method, uri;
};

void WriteEntry(const RequestEntry& r, Clock::time_point start) {
  auto latency = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
  platform::Print(logging::FormatDuration(latency) + "\n");
  Log.WithFields({{"status_code", r.status},
                  {"latency_time", std::chrono::duration_cast<std::chrono::microseconds>(latency).count()},
                  {"client_ip", r.client_ip},
                  {"req_method", r.method},
                  {"req_uri", r.uri}})
      .Info("");
}

}  // namespace

web::Handler LoggerToFile() {
  return [](web::Context& c) {
    auto start = Clock::now();
    c.Next();
    RequestEntry r{c.response.status, c.ClientIP(), c.request.method, c.request.target};
    // An event stream goes on after its handler has returned; its request ends with the stream.
    if (const auto& stream = c.response.stream) {
      stream->OnEnd([r = std::move(r), start] { WriteEntry(r, start); });
      return;
    }
    WriteEntry(r, start);
  };
}

}  // namespace middleware
