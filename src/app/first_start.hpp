#pragma once
// How the program starts, decided from what it finds: its arguments, whether config.yml is
// there, and how it was started. Pure functions, so that every combination can be tried on
// any system; main() gathers the facts and carries the plan out.
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"

namespace app {

enum class Command {
  Serve,    // no argument: start the service
  Version,  // --version: print the version and end
  Init,     // --init: write config.yml from the shipped example and end
  Check,    // --check [--ai]: print the self-check and end
  Help,     // --help, or an argument not understood: print the usage
};

struct CommandLine {
  Command command = Command::Serve;
  bool ai = false;      // --check --ai: also one real request to the AI service
  std::string unknown;  // the argument not understood, for the usage message
};

// Reads the arguments after the program's name.
CommandLine ReadCommandLine(const std::vector<std::string>& args);

// The usage text printed by --help and after an argument not understood.
std::string Usage();

// What the process finds at start-up.
struct StartFacts {
  bool config_present = true;     // config.yml is in the working directory
  bool owns_console = false;      // its console window is its own (a double-click on Windows)
  bool input_is_console = false;  // standard input can answer a question
};

struct StartPlan {
  // Ask whether to write config.yml from the example before reading it. Only a user who
  // double-clicked can answer; anyone else gets the usual message and exit status 1.
  bool ask_to_create_config = false;
  // Once listening, open the dashboard in the default browser (a double-click: nobody is
  // at a terminal to copy its address from).
  bool open_dashboard = false;
};
StartPlan PlanStart(const StartFacts& facts);

// The question asked when config.yml is missing.
inline constexpr std::string_view kCreateConfigQuestion = "没有找到 config.yml，用默认设置创建一个吗？(Y/n) ";

// The answer to that question: an empty line (Enter) and "y" or "yes" in any case, or "是",
// say yes; anything else says no.
bool SaysYes(std::string_view answer);

// The dashboard's address for the address the server listens on: a server on every
// address is reached through loopback.
std::string DashboardUrl(const config::ListenAddress& listen);

}  // namespace app
