#pragma once
// A file written by appending, as the log files are: the same on every system.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace platform {

// A file opened for appending (created with permission 0644). Each Write goes straight to
// the system, so a line is in the file once Write returns. Not thread-safe: the owner
// serialises writes.
class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  std::error_code Open(const std::filesystem::path& path);
  std::error_code Write(std::string_view data);
  void Close();
  bool is_open() const { return handle_ != kClosed; }

 private:
  static constexpr std::intptr_t kClosed = -1;
  std::intptr_t handle_ = kClosed;  // a descriptor on POSIX, a HANDLE on Windows
};

}  // namespace platform
