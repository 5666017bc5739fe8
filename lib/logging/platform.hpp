#pragma once
// The few operating-system calls the logger needs, kept here so the rest stays portable.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace logging {

// Creates `dir` and any missing parents with permission 0755; an existing directory is fine.
std::error_code MakeDirectories(const std::filesystem::path& dir);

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

}  // namespace logging
