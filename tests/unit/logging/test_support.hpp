/*
 * Supplies the fixed time, ready-made entries, temporary directories and file reading that the
 * logging tests build on. Time and zone are constants, so expected lines can be written out in
 * full.
 */
#pragma once
// Small fixtures shared by the logging tests.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "logging/entry.hpp"

namespace logging_test {

using namespace std::chrono;

inline constexpr seconds kChina{8 * 3600};

// 2025-03-01 09:30:00 in UTC+8.
inline system_clock::time_point MarchFirst() { return sys_days{2025y / 3 / 1} + 1h + 30min; }

// The defaults give an entry without fields at 09:30 in UTC+8, so a test names just what it cares
// about.
inline logging::Entry MakeEntry(logging::Level level, std::string msg, logging::Fields fields = {},
                                system_clock::time_point t = MarchFirst(), seconds offset = kChina) {
  logging::Entry e;
  e.time = t;
  e.utc_offset = offset;
  e.level = level;
  e.msg = std::move(msg);
  e.fields = std::move(fields);
  return e;
}

// A fresh directory removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    // Two random numbers make a clash unlikely; create_directories would accept an existing
    // directory without complaint.
    path_ = std::filesystem::temp_directory_path() / ("kesa-logging-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code form does not throw on a failed removal, which matters inside a destructor.
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string ReadFile(const std::filesystem::path& p) {
  // Binary mode keeps line endings as they are on disk.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A final newline adds no empty line: "a\nb\n" gives two.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace logging_test
