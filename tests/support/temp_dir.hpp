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

}  // namespace testing_support
