#pragma once
// The console sink. Every line the service shows goes through Write, which writes it whole
// under one process-wide lock and flushes it, so lines from different threads never
// interleave. Out() and Err() are the process's standard output and error; tests may pass
// streams of their own, which go through the same lock.
#include <ostream>
#include <string>
#include <string_view>

namespace platform {

std::ostream& Out();
std::ostream& Err();

void Write(std::ostream& out, std::string_view text);
inline void Print(std::string_view text) { Write(Out(), text); }
inline void PrintError(std::string_view text) { Write(Err(), text); }

// Prepares the console once, first thing at start-up. On Windows: UTF-8 text and colour
// sequences on a real console (cmd.exe, PowerShell, Windows Terminal), the same bytes as on
// Linux when output goes to a file or pipe, and Ctrl+C, Ctrl+Break and closing the window
// end the process at once, as an interrupt does elsewhere. Nothing to do on other systems.
void SetUpConsole();

}  // namespace platform
