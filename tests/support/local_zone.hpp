#pragma once
// Sets the machine's local zone for the tests that depend on it.
#include <cstdlib>
#include <ctime>

namespace testing_support {

// Makes `tz` (a zone name, or a POSIX rule such as "EST5EDT,M3.2.0,M11.1.0") the local zone.
inline void UseZone(const char* tz) {
#ifdef _WIN32
  _putenv_s("TZ", tz);
  _tzset();
#else
  setenv("TZ", tz, 1);
  tzset();
#endif
}

}  // namespace testing_support
