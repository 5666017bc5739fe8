/*
 * Provides the two outermost steps of a request's chain: a timed log line and a handler for
 * escaping exceptions. Both run the rest of the chain through Next and act on the shared response
 * once control comes back. With the logger placed before the recovery, a failure has already
 * become status 500 when the line is built; an exception that passes through the logger itself
 * leaves no line.
 */
#include "web/console.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <iomanip>
#include <sstream>

#include "json/utf8.hpp"
#include "platform/clock.hpp"
#include "platform/console.hpp"
#include "platform/stack_trace.hpp"


namespace web {

namespace {

// Request text as the console shows it: quotes, backslashes, control characters, invisible
// or line-breaking code points and invalid UTF-8 escaped, so that a path such as
// "/x%0A[WEB] ..." cannot forge a line or send terminal escapes.
std::string ConsoleText(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    if (c >= 0x80) {
      char32_t cp = 0;
      size_t n = json::DecodeUtf8(s, i, cp);
      // Only the one bad byte is consumed, so decoding resumes at the next: a lone 0xFF becomes
      // \xff.
      if (n == 0) {
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 15];
        ++i;
        continue;
      }
      bool hidden = cp <= 0x9F || cp == 0x2028 || cp == 0x2029 || (cp >= 0x202A && cp <= 0x202E) ||
                    (cp >= 0x2066 && cp <= 0x2069) || cp == 0xFEFF;
      if (hidden) {
        // The highest hidden code point is 0xFEFF, so four hex digits are enough: six characters
        // and the terminator.
        char buf[12];
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
        out += buf;
      } else {
        out.append(s.substr(i, n));
      }
      i += n;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\x";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  return out;
}

}  // namespace

// `out` is held by reference, so the stream must outlive the handler.
Handler ConsoleLogger(std::ostream& out) {
  return [&out](Context& c) {
    auto start = std::chrono::steady_clock::now();
    c.Next();
    auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::ostringstream line;
    line << "[WEB] " << platform::LocalClockText(std::chrono::system_clock::now(), "%Y/%m/%d - %H:%M:%S") << " | " << c.response.status << " | "
         << std::setw(10) << std::fixed << std::setprecision(3) << elapsed << "ms | " << std::setw(15)
         << ConsoleText(c.ClientIP()) << " | " << std::left << std::setw(7) << c.request.method << " \""
         << ConsoleText(c.request.path) << "\"\n";
    platform::Write(out, line.str());
  };
}

Handler LastResortRecovery(std::ostream& err) {
  return [&err](Context& c) {
    try {
      c.Next();
    } catch (const std::exception& e) {
      platform::Write(err, "[Recovery] panic recovered:\n" + std::string(e.what()) + "\n" + platform::StackTrace(4096));
      c.response.status = 500;
      c.response.body.clear();
      c.response.written = true;
      // Next has already moved past the failed step, so without this the enclosing Next loop would
      // go on to the step after it.
      c.Abort();
    } catch (...) {
      platform::Write(err, "[Recovery] panic recovered: unknown failure\n" + platform::StackTrace(4096));
      c.response.status = 500;
      c.response.body.clear();
      c.response.written = true;
      c.Abort();
    }
  };
}

}  // namespace web
