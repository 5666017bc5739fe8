#pragma once
// A new, empty directory under the system's temporary directory, named `<prefix>-<random>`.
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

namespace testing_support {

inline std::filesystem::path MakeTempDir(const std::string& prefix) {
  static thread_local std::mt19937_64 rng(std::random_device{}());
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto dir = base / (prefix + "-" + std::to_string(rng() % 1000000000000ULL));
    std::error_code ec;
    if (std::filesystem::create_directory(dir, ec)) return dir;
  }
  throw std::runtime_error("cannot make a temporary directory under " + base.string());
}

// Removes what it can of `dir` in one pass and ignores the rest. Files the test process still
// holds open (the database, the logs) cannot go on Windows, or go only when closed; GCC 12's
// std::filesystem::remove_all keeps retrying those there and never returns.
inline void RemoveTree(const std::filesystem::path& dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) RemoveTree(it->path());
    std::error_code ignored;
    std::filesystem::remove(it->path(), ignored);
  }
  std::filesystem::remove(dir, ec);
}

}  // namespace testing_support
