#pragma once
// The console window the user sees: whether it is the process's own, a line typed in it, and
// holding it open until the user has read why the process ends.
#include <string>

namespace platform {

// Before the process ends on a start-up failure: when it was started by a double-click (its
// console window belongs to it alone and closes with it), waits for Enter so that the user
// can read why. Returns at once everywhere else.
void HoldWindowBeforeExit();

// True when the process's console window belongs to it alone: on Windows, a console program
// started from Explorer (a double-click) gets a window of its own, while one started from
// cmd.exe or PowerShell shares theirs. Always false elsewhere.
bool OwnsConsole();

// True when standard input is an interactive console (not a file or a pipe), so that a
// question can be answered.
bool InputIsConsole();

// One line typed on the console, without its line end; empty at the end of input.
std::string ReadConsoleLine();

}  // namespace platform
