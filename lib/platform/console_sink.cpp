#include "platform/console_sink.hpp"

#include <iostream>
#include <mutex>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#endif

namespace platform {

namespace {
std::mutex& ConsoleMutex() {
  static std::mutex mu;
  return mu;
}
}  // namespace

std::ostream& Out() { return std::cout; }
std::ostream& Err() { return std::cerr; }

void Write(std::ostream& out, std::string_view text) {
  std::lock_guard lock(ConsoleMutex());
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
}

#ifdef _WIN32

namespace {

// Writes UTF-8 text to a console as UTF-16, which every Windows console shows correctly
// whatever its code page. A character cut between two writes waits for its remaining bytes.
class ConsoleBuffer : public std::streambuf {
 public:
  explicit ConsoleBuffer(HANDLE console) : console_(console) {}

 protected:
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) pending_ += static_cast<char>(c);
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    pending_.append(s, static_cast<size_t>(n));
    return n;
  }
  int sync() override {
    size_t whole = CompleteLength(pending_);
    if (whole == 0) return 0;
    int wide_len = MultiByteToWideChar(CP_UTF8, 0, pending_.data(), static_cast<int>(whole), nullptr, 0);
    std::wstring wide(static_cast<size_t>(wide_len), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, pending_.data(), static_cast<int>(whole), wide.data(), wide_len);
    pending_.erase(0, whole);
    const wchar_t* p = wide.data();
    DWORD left = static_cast<DWORD>(wide.size());
    while (left > 0) {
      DWORD written = 0;
      if (!WriteConsoleW(console_, p, left, &written, nullptr) || written == 0) return -1;
      p += written;
      left -= written;
    }
    return 0;
  }

 private:
  // The length of `s` without a UTF-8 sequence that is still missing bytes at its end.
  static size_t CompleteLength(const std::string& s) {
    size_t n = s.size();
    for (size_t back = 1; back <= 3 && back <= n; ++back) {
      unsigned char c = static_cast<unsigned char>(s[n - back]);
      if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
      size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      return need > back ? n - back : n;
    }
    return n;
  }
  HANDLE console_;
  std::string pending_;
};

// The process ends where it stands, as an interrupt ends it elsewhere: running the C++ exit
// path instead would destroy objects that other threads are still using. SQLite's journal
// keeps test.db whole.
BOOL WINAPI EndAtOnce(DWORD) {
  TerminateProcess(GetCurrentProcess(), 0xC000013A);  // STATUS_CONTROL_C_EXIT
  return TRUE;
}

void SetUpStream(DWORD which, std::ostream& stream, std::FILE* file) {
  HANDLE h = GetStdHandle(which);
  DWORD mode = 0;
  if (h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode)) {
    SetConsoleMode(h, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    static ConsoleBuffer* buffers[2] = {};  // live for the whole process
    auto*& buffer = buffers[which == STD_OUTPUT_HANDLE ? 0 : 1];
    if (!buffer) buffer = new ConsoleBuffer(h);
    stream.rdbuf(buffer);
  } else {
    // A file or a pipe gets the bytes as written, "\n" included.
    _setmode(_fileno(file), _O_BINARY);
  }
}

}  // namespace

void SetUpConsole() {
  SetConsoleOutputCP(CP_UTF8);
  SetUpStream(STD_OUTPUT_HANDLE, std::cout, stdout);
  SetUpStream(STD_ERROR_HANDLE, std::cerr, stderr);
  SetConsoleCtrlHandler(EndAtOnce, TRUE);
}

#else

void SetUpConsole() {}

#endif

}  // namespace platform
