/*
 * Captures the return addresses on the calling thread's stack and turns them into lines of text,
 * in one of three ways chosen at compile time. With glibc the symbol lines go through
 * ReadableFrame, and plain addresses stand in when the symbol lookup fails. StackTrace joins the
 * lines from StackFrames and trims the result.
 */
#include "platform/stack_trace.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

#if defined(__GLIBC__)
#include <cxxabi.h>
#include <execinfo.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

namespace platform {

namespace {

// Capture starts at the innermost call, so a deeper stack loses its outermost frames.
constexpr int kMaxFrames = 64;

#if defined(__GLIBC__)
// backtrace_symbols gives "binary(mangled+0x1f) [0xaddr]"; show the function name
// demangled so the report reads like source.
std::string ReadableFrame(const char* raw) {
  std::string line = raw;
  auto open = line.find('(');
  auto plus = line.find('+', open == std::string::npos ? 0 : open);
  // A frame without a function name, such as "app(+0x1f)", has nothing to demangle and stays as it
  // is.
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return line;
  std::string mangled = line.substr(open + 1, plus - open - 1);
  int status = 0;
  // __cxa_demangle allocates its result with malloc, hence free as the deleter. For
  // "app(_Z3foov+0x1f)" the name becomes "foo()" and the line "app(foo()+0x1f)".
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
                                               std::free);
  // A name that is not mangled C++, such as main, ends here and keeps its raw line.
  if (status != 0 || !name) return line;
  return line.substr(0, open + 1) + name.get() + line.substr(plus);
}
#endif

std::string Address(const void* p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%p", p);
  return buf;
}

}  // namespace

std::vector<std::string> StackFrames() {
  std::vector<std::string> frames;
  void* addrs[kMaxFrames];
#if defined(__GLIBC__)
  int n = ::backtrace(addrs, kMaxFrames);
  // The strings live in the same malloc block as the pointer array, so this one free releases them
  // all.
  std::unique_ptr<char*, void (*)(void*)> symbols(::backtrace_symbols(addrs, n), std::free);
  // Frame 0 is this function itself.
  for (int i = 1; i < n; ++i) frames.push_back(symbols ? ReadableFrame(symbols.get()[i]) : Address(addrs[i]));
#elif defined(_WIN32)
  // The executable carries no symbols Windows can read: addresses, with the module's base
  // so that they can be looked up in a build's map.
  USHORT n = ::CaptureStackBackTrace(1, kMaxFrames, addrs, nullptr);
  HMODULE base = ::GetModuleHandleW(nullptr);
  char path[MAX_PATH] = {};
  ::GetModuleFileNameA(base, path, MAX_PATH);
  std::string name = path;
  // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole
  // name.
  name = name.substr(name.find_last_of("\\/") + 1);
  for (USHORT i = 0; i < n; ++i) {
    HMODULE module = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         static_cast<LPCWSTR>(addrs[i]), &module);
    // Inside the executable the distance from its base is shown, which stays the same wherever the
    // system loads it.
    if (module == base) {
      frames.push_back(name + "+" + Address(reinterpret_cast<void*>(static_cast<char*>(addrs[i]) -
                                                                       reinterpret_cast<char*>(base))));
    } else {
      frames.push_back(Address(addrs[i]));
    }
  }
#else
  (void)addrs;
  frames.emplace_back("(no stack trace on this platform)");
#endif
  return frames;
}

std::string StackTrace(size_t max_bytes) {
  std::string out;
  for (const auto& frame : StackFrames()) {
    out += frame;
    out += '\n';
  }
  // The cut counts bytes, so the last line may be incomplete.
  if (out.size() > max_bytes) out.resize(max_bytes);
  return out;
}

}  // namespace platform
