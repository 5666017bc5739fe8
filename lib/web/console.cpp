#include "web/console.hpp"

#include <chrono>
#include <ctime>
#include <exception>
#include <iomanip>
#include <mutex>
#include <sstream>

#if defined(__GLIBC__)
#include <execinfo.h>
#endif

namespace web {

std::string StackTrace(size_t max_bytes) {
  std::string out;
#if defined(__GLIBC__)
  void* frames[64];
  int n = backtrace(frames, 64);
  char** names = backtrace_symbols(frames, n);
  for (int i = 1; i < n && names; ++i) {
    out += names[i];
    out += '\n';
  }
  free(names);
#else
  out = "(stack trace unavailable on this platform)\n";
#endif
  if (out.size() > max_bytes) out.resize(max_bytes);
  return out;
}

Handler ConsoleLogger(std::ostream& out) {
  return [&out](Context& c) {
    auto start = std::chrono::steady_clock::now();
    c.Next();
    auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::ostringstream line;
    line << "[WEB] " << std::put_time(&tm, "%Y/%m/%d - %H:%M:%S") << " | " << c.response.status << " | "
         << std::setw(10) << std::fixed << std::setprecision(3) << elapsed << "ms | " << std::setw(15)
         << c.ClientIP() << " | " << std::left << std::setw(7) << c.request.method << " \"" << c.request.path
         << "\"\n";
    static std::mutex mu;
    std::lock_guard lock(mu);
    out << line.str() << std::flush;
  };
}

Handler LastResortRecovery(std::ostream& err) {
  return [&err](Context& c) {
    try {
      c.Next();
    } catch (const std::exception& e) {
      err << "[Recovery] panic recovered:\n" << e.what() << "\n" << StackTrace(4096) << std::flush;
      c.response.status = 500;
      c.response.body.clear();
      c.response.written = true;
      c.Abort();
    } catch (...) {
      err << "[Recovery] panic recovered: unknown failure\n" << StackTrace(4096) << std::flush;
      c.response.status = 500;
      c.response.body.clear();
      c.response.written = true;
      c.Abort();
    }
  };
}

}  // namespace web
