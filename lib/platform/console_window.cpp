/*
 * Tells whether the process has its console to itself, reads a typed line and holds the window
 * open, with a Windows half and a POSIX half chosen at compile time. No state is shared: each
 * Windows function that needs standard input fetches its handle anew. HoldWindowBeforeExit waits
 * only after OwnsConsole says yes.
 */
#include "platform/console_window.hpp"

#include <iostream>

#include "platform/console_sink.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace platform {

#ifdef _WIN32

bool OwnsConsole() {
  // Two slots are enough, because the call returns the full number of attached processes even when
  // the array is too small. A failure returns 0 and so counts as not owned.
  DWORD processes[2];
  return GetConsoleProcessList(processes, 2) == 1;
}

bool InputIsConsole() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  return in != INVALID_HANDLE_VALUE && in != nullptr && GetFileType(in) == FILE_TYPE_CHAR && GetConsoleMode(in, &mode);
}

std::string ReadConsoleLine() {
  // Read as UTF-16, so that what was typed arrives whatever the console's code page.
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  std::wstring line;
  wchar_t buf[64];
  // A line longer than 64 units arrives in several reads, so the pieces are joined until a newline
  // shows up; converting only afterwards keeps surrogate pairs whole.
  for (;;) {
    DWORD n = 0;
    if (!ReadConsoleW(in, buf, 64, &n, nullptr) || n == 0) break;
    line.append(buf, n);
    if (line.find(L'\n') != std::wstring::npos) break;
  }
  while (!line.empty() && (line.back() == L'\n' || line.back() == L'\r')) line.pop_back();
  if (line.empty()) return {};
  int len = WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(len), '\0');
  WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), out.data(), len, nullptr, nullptr);
  return out;
}

void HoldWindowBeforeExit() {
  if (!OwnsConsole()) return;
  Print("按回车键关闭窗口 (press Enter to close this window)\n");
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  // Drops keys typed earlier, or an Enter already waiting would close the window at once.
  FlushConsoleInputBuffer(in);
  wchar_t buf[16];
  DWORD n = 0;
  ReadConsoleW(in, buf, 16, &n, nullptr);
}

#else

void HoldWindowBeforeExit() {}
bool OwnsConsole() { return false; }
bool InputIsConsole() { return isatty(STDIN_FILENO) == 1; }

std::string ReadConsoleLine() {
  std::string line;
  std::getline(std::cin, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

#endif

}  // namespace platform
