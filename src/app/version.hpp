#pragma once
// The program's version, set once in CMakeLists.txt's project().
#include <string_view>

namespace app {

std::string_view Version();

}  // namespace app
