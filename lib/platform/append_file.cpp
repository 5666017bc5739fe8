/*
 * Appends bytes to a file with direct system calls, through one handle that holds either an open
 * file or kClosed. Opening first closes whatever was open, so an object can be reused for another
 * path, and a failed open leaves it closed. Failed opens and writes are reported as error codes.
 */
#include "platform/append_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace platform {

namespace {
std::error_code LastError() { return {errno, std::generic_category()}; }
}  // namespace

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
    // WriteFile takes a 32-bit count, so larger data goes out in pieces: 3 GiB takes three rounds
    // of at most 1 GiB.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    if (!WriteFile(h, data.data(), chunk, &n, nullptr))
      return {static_cast<int>(GetLastError()), std::system_category()};
    data.remove_prefix(n);
  }
#else
  while (!data.empty()) {
    ssize_t n = ::write(static_cast<int>(handle_), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    // The system may accept only part of the data: if it takes 60 of 100 bytes, the next round
    // offers the remaining 40.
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
  // Without this reset a second Close, or the destructor, would close a descriptor number the
  // system may have given to another file.
  handle_ = kClosed;
}

}  // namespace platform
