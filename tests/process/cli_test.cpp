// The commands that do one thing and end without listening: --version, --init, --check.
// They need no port, so they run beside anything else.
#include <gtest/gtest.h>

#include <regex>

#include "process/process_support.hpp"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome Kesa(const fs::path& dir, const std::vector<std::string>& args) {
  ServiceProcess p(dir);
  p.Start(args);
  int status = p.Wait();
  return {status, p.Stdout(), p.Stderr()};
}

TEST(Commands, VersionIsTheBuildsVersion) {
  fs::path dir = MakeTempDir();
  Outcome r = Kesa(dir, {"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "kesa " KESA_VERSION "\n");
  EXPECT_TRUE(std::regex_match(std::string(KESA_VERSION), std::regex(R"(\d+\.\d+\.\d+)")));
  EXPECT_FALSE(fs::exists(dir / "test.db"));
  RemoveTree(dir);
}

TEST(Commands, InitWritesTheExampleOnce) {
  fs::path dir = MakeTempDir();
  Outcome first = Kesa(dir, {"--init"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(ReadFile(dir / "config.yml"), ReadFile(KESA_SOURCE_DIR "/config.example.yml"));
  EXPECT_FALSE(fs::exists(dir / "test.db"));
  EXPECT_FALSE(fs::exists(dir / "log"));

  std::ofstream(dir / "config.yml", std::ios::binary | std::ios::trunc) << "jobmatchplatform: dify\n";
  Outcome second = Kesa(dir, {"--init"});
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.err.find("已存在"), std::string::npos) << second.err;
  EXPECT_EQ(ReadFile(dir / "config.yml"), "jobmatchplatform: dify\n");
  RemoveTree(dir);
}

// Exit status 0 only when nothing failed; the check creates neither database nor log.
TEST(Commands, CheckExitStatus) {
  struct Case {
    const char* state;
    const char* config;    // nullptr: no config.yml
    const char* database;  // bytes of test.db; nullptr: none
    std::vector<std::string> args;
    int status;
    const char* shows;
  };
  const Case cases[] = {
      {"no config.yml", nullptr, nullptr, {"--check"}, 1, "config.yml 无法使用"},
      {"no profile saved yet",
       "jobmatchplatform: openai\nopenaimodel: m\n",
       nullptr,
       {"--check"},
       1,
       "还没有保存个人资料"},
      {"a damaged database",
       "jobmatchplatform: openai\nopenaimodel: m\n",
       "this is not a database, only text",
       {"--check"},
       1,
       "[ 失败 ] 数据库"},
      {"the AI test refused",
       "jobmatchplatform: openai\nopenaiurl: http://127.0.0.1:1/v1\nopenaimodel: m\n",
       nullptr,
       {"--check", "--ai"},
       1,
       "连不上 AI 服务"},
      {"an argument not understood", nullptr, nullptr, {"--check", "--all"}, 2, ""},
  };
  for (const Case& c : cases) {
    fs::path dir = MakeTempDir();
    if (c.config) std::ofstream(dir / "config.yml", std::ios::binary) << c.config;
    if (c.database) std::ofstream(dir / "test.db", std::ios::binary) << c.database;
    Outcome r = Kesa(dir, c.args);
    EXPECT_EQ(r.status, c.status) << c.state << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find(c.shows), std::string::npos) << c.state << "\n" << r.out;
    EXPECT_EQ(fs::exists(dir / "test.db"), c.database != nullptr) << c.state;
    EXPECT_FALSE(fs::exists(dir / "log")) << c.state;
    RemoveTree(dir);
  }
}

// Without a console of its own the program never asks: a missing config.yml ends it as
// before, with status 1 and no file written.
TEST(Commands, NoQuestionWithoutAConsoleOfItsOwn) {
  fs::path dir = MakeTempDir();
  Outcome r = Kesa(dir, {});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find("没有找到 config.yml"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("无法读取文件: "), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir / "config.yml"));
  RemoveTree(dir);
}

}  // namespace
