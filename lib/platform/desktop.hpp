#pragma once
// The user's desktop: what a program started by a double-click may do for its user.
#include <string>

namespace platform {

// Opens `url` in the default browser (Windows). Does nothing elsewhere: a service started
// from a terminal or by the system has no desktop to open it on.
void OpenInBrowser(const std::string& url);

}  // namespace platform
