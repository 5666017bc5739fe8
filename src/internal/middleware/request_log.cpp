#include "internal/middleware/request_log.hpp"

#include <chrono>

#include "internal/middleware/logger.hpp"
#include "logging/duration.hpp"
#include "platform/console.hpp"

namespace middleware {

web::Handler LoggerToFile() {
  InitLog();
  return [](web::Context& c) {
    auto start = std::chrono::steady_clock::now();
    c.Next();
    auto latency = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    platform::Print(logging::FormatDuration(latency) + "\n");
    Log.WithFields({{"status_code", c.response.status},
                    {"latency_time", std::chrono::duration_cast<std::chrono::microseconds>(latency).count()},
                    {"client_ip", c.ClientIP()},
                    {"req_method", c.request.method},
                    {"req_uri", c.request.target}})
        .Info("");
  };
}

}  // namespace middleware
