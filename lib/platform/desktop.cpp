/*
 * Hands a UTF-8 URL to the Windows shell as UTF-16; on other systems the call has an empty body.
 */
#include "platform/desktop.hpp"

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#endif

namespace platform {

#ifdef _WIN32

void OpenInBrowser(const std::string& url) {
  // This first call only measures. The byte count excludes a terminator, which wide.c_str()
  // supplies later.
  int len = MultiByteToWideChar(CP_UTF8, 0, url.data(), static_cast<int>(url.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(len), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, url.data(), static_cast<int>(url.size()), wide.data(), len);
  ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

#else

void OpenInBrowser(const std::string&) {}

#endif

}  // namespace platform
