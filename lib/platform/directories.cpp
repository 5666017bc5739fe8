/*
 * Makes a directory path from the top down, recursing into the parent before making the directory
 * itself, and stops at the first error.
 */
#include "platform/directories.hpp"

#include <cerrno>

#ifdef _WIN32
#include <direct.h>
#else
#include <sys/stat.h>
#endif

namespace platform {

std::error_code MakeDirectories(const std::filesystem::path& dir) {
  std::error_code ec;
  if (dir.empty() || std::filesystem::is_directory(dir, ec)) return {};
  // A root path is its own parent, so the comparison ends the recursion there.
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto parent_ec = MakeDirectories(dir.parent_path())) return parent_ec;
  }
#ifdef _WIN32
  if (_wmkdir(dir.c_str()) == 0) return {};
#else
  if (::mkdir(dir.c_str(), 0755) == 0) return {};
#endif
  std::error_code err(errno, std::generic_category());
  // Someone else may have made it meanwhile.
  if (err == std::errc::file_exists && std::filesystem::is_directory(dir, ec)) return {};
  return err;
}

}  // namespace platform
