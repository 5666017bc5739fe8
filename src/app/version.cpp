#include "app/version.hpp"

namespace app {

// KESA_VERSION is defined for this file alone, so that raising it rebuilds one file.
std::string_view Version() { return KESA_VERSION; }

}  // namespace app
