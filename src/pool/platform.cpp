/*
 * Wraps the stack walk and the local-time call, which differ between platforms. stack_trace picks
 * its method at compile time: glibc lines with demangled names, bare addresses on Windows, one
 * fixed line elsewhere. Each call fills its own buffers, so the functions share no state.
 */
#include "pool/platform.hpp"

#include <cstdint>
#include <cstdlib>
#include <memory>

#if defined(__GLIBC__)
#include <cxxabi.h>
#include <execinfo.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

#include <fmt/format.h>

namespace pool {

namespace {

constexpr int max_frames = 64;

#if defined(__GLIBC__)
// backtrace_symbols gives "binary(mangled+0x1f) [0xaddr]"; show the function name
// demangled so the report reads like source.
std::string readable_frame(const char* raw) {
  std::string line = raw;
  auto open = line.find('(');
  // Searched from the parenthesis on, so a plus sign in the binary's path is not taken. In
  // "app(_Z3foov+0x1f)" the part between becomes foo(); "app(+0x1f)" has no name and is returned
  // as it is.
  auto plus = line.find('+', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return line;
  std::string mangled = line.substr(open + 1, plus - open - 1);
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), std::free);
  if (status != 0 || !name) return line;
  return line.substr(0, open + 1) + name.get() + line.substr(plus);
}
#endif

}  // namespace

std::vector<std::string> stack_trace() {
  std::vector<std::string> frames;
#if defined(__GLIBC__)
  void* addrs[max_frames];
  int n = ::backtrace(addrs, max_frames);
  // One malloc'd block holds the array and its strings, so it is freed once; null makes the loop
  // fall back to bare addresses.
  std::unique_ptr<char*, void (*)(void*)> symbols(::backtrace_symbols(addrs, n), std::free);
  // Frame 0 is this function itself.
  for (int i = 1; i < n; ++i) {
    frames.push_back(symbols ? readable_frame(symbols.get()[i]) : fmt::format("{}", addrs[i]));
  }
#elif defined(_WIN32)
  void* addrs[max_frames];
  USHORT n = ::CaptureStackBackTrace(1, max_frames, addrs, nullptr);
  for (USHORT i = 0; i < n; ++i) frames.push_back(fmt::format("{}", addrs[i]));
#else
  frames.emplace_back("(no stack trace on this platform)");
#endif
  return frames;
}

std::tm local_time(std::time_t t) {
  std::tm out{};
#if defined(_WIN32)
  ::localtime_s(&out, &t);
#else
  ::localtime_r(&t, &out);
#endif
  return out;
}

}  // namespace pool
