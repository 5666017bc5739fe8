/*
 * Decides the start-up from plain values, without touching files or the console. ReadCommandLine
 * turns the arguments into a command, PlanStart turns the gathered facts into two choices, and
 * SaysYes and DashboardUrl serve the question and the browser step those choices can lead to.
 */
#include "app/first_start.hpp"

#include <cctype>

#include "text/case.hpp"

namespace app {

CommandLine ReadCommandLine(const std::vector<std::string>& args) {
  CommandLine out;
  if (args.empty()) return out;
  const std::string& first = args[0];
  if (first == "--version" || first == "-v") {
    out.command = Command::Version;
  } else if (first == "--init") {
    out.command = Command::Init;
  } else if (first == "--check") {
    out.command = Command::Check;
  } else {
    out.command = Command::Help;
    if (first != "--help" && first != "-h") out.unknown = first;
    return out;
  }
  for (size_t i = 1; i < args.size(); ++i) {
    // "--ai" is accepted once and only after "--check": "--check --ai --ai" or "--version x" turns
    // the command into Help and names the first argument that did not fit.
    if (out.command == Command::Check && args[i] == "--ai" && !out.ai) {
      out.ai = true;
    } else {
      out.command = Command::Help;
      out.unknown = args[i];
      break;
    }
  }
  return out;
}

std::string Usage() {
  return "用法 (usage):\n"
         "  kesa               启动服务 (start the service)\n"
         "  kesa --init        用默认设置写 config.yml (write config.yml with the default settings)\n"
         "  kesa --check       体检：检查设置和数据 (check the settings and data)\n"
         "  kesa --check --ai  体检并向 AI 服务发一次测试请求 (... and send one test request to the AI service)\n"
         "  kesa --version     显示版本 (print the version)\n";
}

StartPlan PlanStart(const StartFacts& facts) {
  StartPlan plan;
  // Both console facts are needed: with input redirected, nobody could answer the question.
  plan.ask_to_create_config = !facts.config_present && facts.owns_console && facts.input_is_console;
  plan.open_dashboard = facts.owns_console;
  return plan;
}

bool SaysYes(std::string_view answer) {
  auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!answer.empty() && blank(static_cast<unsigned char>(answer.front()))) answer.remove_prefix(1);
  while (!answer.empty() && blank(static_cast<unsigned char>(answer.back()))) answer.remove_suffix(1);
  const std::string lower = text::LowerAscii(answer);
  return lower.empty() || lower == "y" || lower == "yes" || lower == "是";
}

std::string DashboardUrl(const config::ListenAddress& listen) {
  std::string host = listen.host;
  if (host == "0.0.0.0") {
    host = "127.0.0.1";
  } else if (host == "::") {
    host = "[::1]";
  } else if (host.find(':') != std::string::npos) {
    // Without brackets the address's own colons would run into the port's: fe80::1 with port 80
    // becomes [fe80::1]:80.
    host = "[" + host + "]";
  }
  return "http://" + host + ":" + std::to_string(listen.port) + "/ui/";
}

}  // namespace app
