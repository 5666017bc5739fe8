#pragma once
// A broken invariant is a finding: print what differed and abort, so that libFuzzer keeps
// the input as a crash.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#define FUZZ_CHECK(cond, ...)                                                        \
  do {                                                                               \
    if (!(cond)) {                                                                   \
      std::fprintf(stderr, "invariant broken at %s:%d: %s\n", __FILE__, __LINE__, #cond); \
      ::fuzz::Explain(__VA_ARGS__);                                                  \
      std::abort();                                                                  \
    }                                                                                \
  } while (0)

namespace fuzz {

inline void Explain() {}
inline void Explain(std::string_view a) { std::fprintf(stderr, "  %.*s\n", (int)a.size(), a.data()); }
inline void Explain(std::string_view a, std::string_view b) {
  Explain(a);
  Explain(b);
}

}  // namespace fuzz
