/*
 * Times the rest of the chain and writes its line once that returns, so the status shown is the
 * one the later steps left; an exception passing through c.Next() skips the line.
 */
#include "web/request_line.hpp"

#include <chrono>
#include <iomanip>
#include <sstream>

#include "platform/clock.hpp"
#include "platform/console_sink.hpp"
#include "platform/console_text.hpp"

namespace web {

Handler ConsoleLogger(std::ostream& out) {
  return [&out](Context& c) {
    // The steady clock measures the duration because changes to the system time, which the line
    // prints, cannot bend it.
    auto start = std::chrono::steady_clock::now();
    c.Next();
    auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::ostringstream line;
    line << "[WEB] " << platform::LocalClockText(std::chrono::system_clock::now(), "%Y/%m/%d - %H:%M:%S") << " | "
         << c.response.status << " | " << std::setw(10) << std::fixed << std::setprecision(3) << elapsed << "ms | "
         << std::setw(15) << platform::ConsoleText(c.ClientIP()) << " | " << std::left << std::setw(7)
         << platform::ConsoleText(c.request.method) << " \"" << platform::ConsoleText(c.request.path) << "\"\n";
    platform::Write(out, line.str());
  };
}

}  // namespace web
