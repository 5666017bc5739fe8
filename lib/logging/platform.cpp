/*
 * Wraps directory creation and append-only files for Windows and POSIX, returning failures as
 * error codes. An AppendFile owns one handle: Open releases any earlier one, Write loops until all
 * data is accepted, and Close marks the object as closed so that it can be opened again.
 */
#include "logging/platform.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#ifdef _WIN32
#include <direct.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace logging {

namespace {
// Must be called straight after the failing call, before anything else can change errno.
std::error_code LastError() { return {errno, std::generic_category()}; }
}  // namespace

std::error_code MakeDirectories(const std::filesystem::path& dir) {
  std::error_code ec;
  if (dir.empty() || std::filesystem::is_directory(dir, ec)) return {};
  // Parents are made first, by recursion. A root is its own parent, so the second test ends the
  // recursion there.
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto parent_ec = MakeDirectories(dir.parent_path())) return parent_ec;
  }
#ifdef _WIN32
  if (_wmkdir(dir.c_str()) == 0) return {};
#else
  if (::mkdir(dir.c_str(), 0755) == 0) return {};
#endif
  auto err = LastError();
  // Someone else may have made it meanwhile.
  if (err == std::errc::file_exists && std::filesystem::is_directory(dir, ec)) return {};
  return err;
}

AppendFile::~AppendFile() { Close(); }

std::error_code AppendFile::Open(const std::filesystem::path& path) {
  Close();
#ifdef _WIN32
  // Shared for reading, writing and deleting, as a POSIX file is: a log viewer, another
  // writer or a clean-up may open, remove or rename the file while it is open here.
  HANDLE h = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {static_cast<int>(GetLastError()), std::system_category()};
  handle_ = reinterpret_cast<std::intptr_t>(h);
#else
  int fd;
  do {
    // O_APPEND puts each write at the current end of the file, even when other processes append to
    // it. O_CLOEXEC keeps the descriptor from leaking into programs started by exec.
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return LastError();
  handle_ = fd;
#endif
  return {};
}

std::error_code AppendFile::Write(std::string_view data) {
  if (!is_open()) return std::make_error_code(std::errc::bad_file_descriptor);
#ifdef _WIN32
  auto h = reinterpret_cast<HANDLE>(handle_);
  while (!data.empty()) {
    DWORD n = 0;
    // WriteFile takes a 32-bit length, so large data goes out in pieces of at most 1 GiB: 2.5 GiB
    // needs at least three calls.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    if (!WriteFile(h, data.data(), chunk, &n, nullptr)) return {static_cast<int>(GetLastError()), std::system_category()};
    data.remove_prefix(n);
  }
#else
  while (!data.empty()) {
    ssize_t n = ::write(static_cast<int>(handle_), data.data(), data.size());
    if (n < 0) {
      // Interrupted before anything was written, so the same data is tried again.
      if (errno == EINTR) continue;
      return LastError();
    }
    // write may accept only part of the data, and the loop continues with the rest. An error after
    // that leaves the earlier part in the file.
    data.remove_prefix(static_cast<size_t>(n));
  }
#endif
  return {};
}

void AppendFile::Close() {
  if (!is_open()) return;
#ifdef _WIN32
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
#else
  ::close(static_cast<int>(handle_));
#endif
  // Without this, the destructor would close the handle again, and by then its number may belong
  // to another file.
  handle_ = kClosed;
}

}  // namespace logging
