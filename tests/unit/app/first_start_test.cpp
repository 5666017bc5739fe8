/*
 * Pins down what the program decides at startup: whether to ask about a config file and open the
 * dashboard, how an answer and a command line are read, which URL is shown, and how the example
 * config is written. All but the last test are tables of inputs and expected results, fed to
 * functions one row at a time. The last one works on real files in a temporary directory and
 * compares them with the example in the source tree.
 */
#include "app/first_start.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/example_config.hpp"
#include "support/temp_dir.hpp"

namespace {

// How each way of starting looks to the program. On Linux the console is never the
// program's own, so these rows hold there as they are.
TEST(FirstStart, PlanFollowsHowTheProgramWasStarted) {
  // The rows fill `facts` by position: config present, console is the program's own, input can be
  // answered. Asking needs no config and both of the others; opening the dashboard follows the
  // second alone, so redirected input stops the question but not the dashboard.
  struct Case {
    const char* how;
    app::StartFacts facts;
    bool ask;
    bool open;
  };
  const Case cases[] = {
      {"Windows double-click, no config.yml", {false, true, true}, true, true},
      {"Windows double-click, config.yml present", {true, true, true}, false, true},
      {"Windows double-click, input redirected", {false, true, false}, false, true},
      {"Windows cmd.exe, no config.yml", {false, false, true}, false, false},
      {"Windows service or pipe, no config.yml", {false, false, false}, false, false},
      {"Linux terminal, no config.yml", {false, false, true}, false, false},
      {"Linux terminal, config.yml present", {true, false, true}, false, false},
      {"Linux under a supervisor", {true, false, false}, false, false},
  };
  for (const Case& c : cases) {
    const app::StartPlan plan = app::PlanStart(c.facts);
    EXPECT_EQ(plan.ask_to_create_config, c.ask) << c.how;
    EXPECT_EQ(plan.open_dashboard, c.open) << c.how;
  }
}

// A blank line means yes, and surrounding spaces and letter case do not matter. The whole word has
// to match: "ye" and "yy" count as no, like anything unknown.
TEST(FirstStart, AnswersToTheQuestion) {
  const std::pair<const char*, bool> cases[] = {
      {"", true},   {" \t", true}, {"y", true},   {"Y", true},     {"yes", true}, {"YES", true},
      {"是", true}, {" y ", true}, {"n", false},  {"N", false},    {"no", false}, {"否", false},
      {"x", false}, {"yy", false}, {"ye", false}, {"nope", false},
  };
  for (const auto& [answer, yes] : cases) EXPECT_EQ(app::SaysYes(answer), yes) << "\"" << answer << "\"";
}

TEST(FirstStart, CommandLines) {
  using app::Command;
  struct Case {
    std::vector<std::string> args;
    Command command;
    bool ai;
    std::string unknown;
  };
  // `--ai` is valid once and only after `--check`. A bad argument turns the command into Help and
  // is returned in `unknown`, while plain `--help` leaves that empty. With `--ai` given twice, the
  // first still sets `ai` and the second is the unknown one.
  const Case cases[] = {
      {{}, Command::Serve, false, ""},
      {{"--version"}, Command::Version, false, ""},
      {{"-v"}, Command::Version, false, ""},
      {{"--init"}, Command::Init, false, ""},
      {{"--check"}, Command::Check, false, ""},
      {{"--check", "--ai"}, Command::Check, true, ""},
      {{"--check", "--ai", "--ai"}, Command::Help, true, "--ai"},
      {{"--ai"}, Command::Help, false, "--ai"},
      {{"--init", "x"}, Command::Help, false, "x"},
      {{"--help"}, Command::Help, false, ""},
      {{"serve"}, Command::Help, false, "serve"},
  };
  for (const Case& c : cases) {
    const app::CommandLine cli = app::ReadCommandLine(c.args);
    EXPECT_EQ(cli.command, c.command) << testing::PrintToString(c.args);
    EXPECT_EQ(cli.ai, c.ai) << testing::PrintToString(c.args);
    EXPECT_EQ(cli.unknown, c.unknown) << testing::PrintToString(c.args);
  }
}

TEST(FirstStart, DashboardAddressIsReachableFromThisMachine) {
  const std::pair<config::ListenAddress, const char*> cases[] = {
      {{"0.0.0.0", 9999, ":9999"}, "http://127.0.0.1:9999/ui/"},
      {{"127.0.0.1", 9999, "127.0.0.1:9999"}, "http://127.0.0.1:9999/ui/"},
      {{"192.168.1.5", 8080, "192.168.1.5:8080"}, "http://192.168.1.5:8080/ui/"},
      {{"::", 9999, "[::]:9999"}, "http://[::1]:9999/ui/"},
      {{"::1", 9000, "[::1]:9000"}, "http://[::1]:9000/ui/"},
  };
  for (const auto& [listen, url] : cases) EXPECT_EQ(app::DashboardUrl(listen), url) << listen.shown;
}

// The written file is the shipped example byte for byte, and an existing one is kept.
TEST(FirstStart, WritesTheShippedExampleOnlyWhereNoneIs) {
  std::ifstream shipped(KESA_SOURCE_DIR "/config.example.yml", std::ios::binary);
  std::stringstream want;
  want << shipped.rdbuf();
  // An example that could not be opened also reads as empty, and an empty written file would then
  // compare equal.
  ASSERT_FALSE(want.str().empty());

  const std::filesystem::path dir = testing_support::MakeTempDir("kesa-init");
  const std::string path = (dir / "config.yml").string();
  ASSERT_EQ(app::WriteExampleConfig(path), "");
  std::ifstream written(path, std::ios::binary);
  std::stringstream got;
  got << written.rdbuf();
  EXPECT_EQ(got.str(), want.str());

  // The temporary stream is closed at the end of this statement, so the new content is on disk
  // before the next call looks at the file.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "listen: \"127.0.0.1:1\"\n";
  // A non-empty result is the error text; the file is read back below to show that the refusal
  // left it untouched.
  EXPECT_NE(app::WriteExampleConfig(path), "");
  std::ifstream kept(path, std::ios::binary);
  std::stringstream again;
  again << kept.rdbuf();
  EXPECT_EQ(again.str(), "listen: \"127.0.0.1:1\"\n");
  // `written` and `kept` are still open here; RemoveTree ignores files it cannot remove.
  testing_support::RemoveTree(dir);
}

}  // namespace
