#pragma once
// Making a directory with its parents, the same way on every system.
#include <filesystem>
#include <system_error>

namespace platform {

// Creates `dir` and any missing parents with permission 0755; an existing directory is fine.
std::error_code MakeDirectories(const std::filesystem::path& dir);

}  // namespace platform
