#include "config/config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <regex>

namespace {

namespace fs = std::filesystem;
using config::Config;
using ::testing::HasSubstr;

struct YamlCase {
  const char* name;
  const char* yaml;
  Config want;             // checked when error_part is null
  const char* error_part;  // text the error must contain; null = must succeed
};

TEST(LoadFromText, ReadsEachValueAsWritten) {
  const YamlCase cases[] = {
      {"all three keys",
       "difyurl: http://localhost/v1/workflows/run\ntoken: Bearer app-abc\njobmatchplatform: dify\n",
       {"http://localhost/v1/workflows/run", "Bearer app-abc", "dify", "", "", "", ""},
       nullptr},
      {"capital D kept as written", "jobmatchplatform: Dify\n", {"", "", "Dify", "", "", "", ""}, nullptr},
      {"bare number token", "token: 12345\n", {"", "12345", "", "", "", "", ""}, nullptr},
      {"number as written", "token: 012.50\n", {"", "012.50", "", "", "", "", ""}, nullptr},
      {"key with nothing after it", "token:\ndifyurl: u\n", {"u", "", "", "", "", "", ""}, nullptr},
      {"null forms", "token: ~\ndifyurl: null\njobmatchplatform: ''\n", {}, nullptr},
      {"quoted strings", "difyurl: \"http://h:1/run?a=b\"\ntoken: 'x: y'\njobmatchplatform: \"null\"\n",
       {"http://h:1/run?a=b", "x: y", "null", "", "", "", ""}, nullptr},
      {"booleans as written", "token: true\njobmatchplatform: false\n", {"", "true", "false", "", "", "", ""}, nullptr},
      {"unknown keys ignored, even repeated or nested",
       "other: 1\nother: [1, 2]\nnested: {a: b}\ndifyurl: x\n", {"x", "", "", "", "", "", ""}, nullptr},
      {"keys are case-sensitive", "Difyurl: x\nTOKEN: y\n", {}, nullptr},
      {"listen as written", "listen: 127.0.0.1:9999\n", {"", "", "", "", "", "", "127.0.0.1:9999"}, nullptr},
      {"coze overrides", "cozeurl: https://coze.example\ncozejobbotid: 7411\ncozecompanybotid: '0042'\n",
       {"", "", "", "https://coze.example", "7411", "0042", ""}, nullptr},
      {"openai-compatible service",
       "jobmatchplatform: openai\nopenaiurl: http://127.0.0.1:11434/v1\nopenaikey: sk-abc\nopenaimodel: qwen2.5:7b\n",
       {"", "", "openai", "", "", "", "", "http://127.0.0.1:11434/v1", "sk-abc", "qwen2.5:7b"}, nullptr},
      {"empty file", "", {}, nullptr},
      {"comments only", "# settings\n   # more\n", {}, nullptr},
      {"duplicate difyurl", "difyurl: a\ntoken: t\ndifyurl: b\n", {}, "line 3: field difyurl already set"},
      {"duplicate coze key", "cozeurl: a\ncozeurl: b\n", {}, "field cozeurl already set"},
      {"duplicate openai key", "openaikey: a\nopenaikey: b\n", {}, "field openaikey already set"},
      {"list value", "token:\n  - a\n  - b\n", {}, "cannot unmarshal !!seq into string"},
      {"flow list value", "difyurl: [a, b]\n", {}, "cannot unmarshal !!seq into string"},
      {"map value", "jobmatchplatform:\n  name: dify\n", {}, "cannot unmarshal !!map into string"},
      {"top-level list", "- difyurl: a\n", {}, "cannot unmarshal !!seq into config.Config"},
      {"top-level scalar", "just text\n", {}, "cannot unmarshal !!str `just text` into config.Config"},
      {"unclosed flow list", "difyurl: [unclosed\n", {}, "yaml: line 2: did not find expected ',' or ']'"},
      {"bad indentation", "difyurl: a\n  token: b\n", {}, "yaml: line 2: mapping values are not allowed"},
      // A typo must never become part of an address.
      {"double quote never closed", "difyurl: \"http://a\ntoken: t\n", {}, "while scanning a quoted scalar from line 1"},
      {"single quote never closed", "token: 'abc\njobmatchplatform: dify\n", {}, "while scanning a quoted scalar"},
      {"unclosed flow map", "difyurl: {a: b\n", {}, "yaml: line 2:"},
      {"tab as indentation", "difyurl:\n\t- a\n", {}, "yaml: line 2:"},
      {"alias to nothing", "difyurl: *nowhere\n", {}, "yaml: line 1:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config got;
    std::string err = config::LoadFromText(c.yaml, got);
    if (c.error_part != nullptr) {
      EXPECT_THAT(err, HasSubstr(c.error_part));
      continue;
    }
    ASSERT_EQ(err, "");
    EXPECT_EQ(got.Difyurl, c.want.Difyurl);
    EXPECT_EQ(got.Token, c.want.Token);
    EXPECT_EQ(got.Jobmatchplatform, c.want.Jobmatchplatform);
    EXPECT_EQ(got.Cozeurl, c.want.Cozeurl);
    EXPECT_EQ(got.Cozejobbotid, c.want.Cozejobbotid);
    EXPECT_EQ(got.Cozecompanybotid, c.want.Cozecompanybotid);
    EXPECT_EQ(got.Listen, c.want.Listen);
    EXPECT_EQ(got.Openaiurl, c.want.Openaiurl);
    EXPECT_EQ(got.Openaikey, c.want.Openaikey);
    EXPECT_EQ(got.Openaimodel, c.want.Openaimodel);
    // The prompts come from files of their own, never from config.yml.
    EXPECT_FALSE(got.JobmatchPrompt);
    EXPECT_FALSE(got.CompanyPrompt);
  }
}

TEST(ParseListen, AcceptsAddressesAndRefusesTheRest) {
  struct Case {
    const char* text;
    const char* host;  // null: refused
    uint16_t port;
    const char* shown;
  } cases[] = {
      {"", "0.0.0.0", 9999, ":9999"},
      {":9999", "0.0.0.0", 9999, ":9999"},
      {"127.0.0.1:9999", "127.0.0.1", 9999, "127.0.0.1:9999"},
      {"localhost:8080", "127.0.0.1", 8080, "localhost:8080"},
      {"0.0.0.0:1", "0.0.0.0", 1, "0.0.0.0:1"},
      {"[::1]:9999", "::1", 9999, "[::1]:9999"},
      {"192.168.1.20:65535", "192.168.1.20", 65535, "192.168.1.20:65535"},
      {"127.0.0.1", nullptr, 0, nullptr},
      {"9999", nullptr, 0, nullptr},
      {"127.0.0.1:", nullptr, 0, nullptr},
      {"127.0.0.1:0", nullptr, 0, nullptr},
      {"127.0.0.1:65536", nullptr, 0, nullptr},
      {"127.0.0.1:99999999999", nullptr, 0, nullptr},
      {"127.0.0.1:+80", nullptr, 0, nullptr},
      {"127.0.0.1: 80", nullptr, 0, nullptr},
      {"::1:9999", nullptr, 0, nullptr},
      {"[127.0.0.1]:9999", nullptr, 0, nullptr},
      {"example.com:9999", nullptr, 0, nullptr},
      {"300.1.1.1:9999", nullptr, 0, nullptr},
      {"127.0.0.1:9999 ", nullptr, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    config::ListenAddress got;
    std::string err = config::ParseListen(c.text, got);
    if (c.host == nullptr) {
      EXPECT_NE(err, "");
      continue;
    }
    ASSERT_EQ(err, "");
    EXPECT_EQ(got.host, c.host);
    EXPECT_EQ(got.port, c.port);
    EXPECT_EQ(got.shown, c.shown);
  }
}

TEST(LoadFromText, FailureLeavesRecordUnchanged) {
  Config c{"keep", "me", "dify", "", "", "", ""};
  EXPECT_NE(config::LoadFromText("difyurl: new\ndifyurl: again\n", c), "");
  EXPECT_EQ(c.Difyurl, "keep");
  EXPECT_EQ(c.Token, "me");
}

TEST(ConfigLine, MasksTokenAndKeepsSpaces) {
  struct Case {
    Config c;
    const char* want;
  } cases[] = {
      {{"http://d/run", "Bearer secret", "dify", "", "", "", ""}, "{http://d/run *** dify}"},
      {{}, "{  }"},
      {{"", "x", "", "", "", "", ""}, "{ *** }"},
      {{"u", "", "coze", "https://c", "1", "2", ""}, "{u  coze}"},
      // A key in the address's query or user-info does not show.
      {{"https://me:pw@d.example/run?api_key=SECRET#x", "", "dify", "", "", "", ""}, "{https://d.example/run  dify}"},
      // The key and the other settings of the OpenAI-compatible service never show.
      {{"", "", "openai", "", "", "", "", "http://127.0.0.1:11434/v1", "sk-SECRET", "qwen2.5:7b"}, "{  openai}"},
  };
  for (const auto& c : cases) EXPECT_EQ(config::ConfigLine(c.c), c.want);
}

// A scratch directory per test, removed afterwards.
class LoadOrExitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("kesa-config-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return (dir_ / name).string();
  }
  fs::path dir_;
};

constexpr const char* kStamp = "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";

// Standard error of the ended process against an ECMAScript pattern (GoogleTest's own
// patterns are a much smaller language on some systems).
::testing::Matcher<const std::string&> ErrorOutput(const std::string& pattern) {
  return ::testing::Truly([re = std::regex(pattern)](const std::string& out) { return std::regex_search(out, re); });
}

TEST_F(LoadOrExitTest, MissingFileExitsWithReadMessage) {
  const std::string path = (dir_ / "config.yml").string();
  EXPECT_EXIT(config::LoadOrExit(path), ::testing::ExitedWithCode(1),
              ErrorOutput(std::string(kStamp) + "无法读取文件: open .*config\\.yml: no such file or directory\n$"));
}

TEST_F(LoadOrExitTest, DirectoryExitsWithReadMessage) {
  fs::create_directories(dir_ / "config.yml");
  EXPECT_EXIT(config::LoadOrExit((dir_ / "config.yml").string()), ::testing::ExitedWithCode(1),
              ErrorOutput(std::string(kStamp) + "无法读取文件: .*config\\.yml: .+\n$"));
}

TEST_F(LoadOrExitTest, MalformedFileExitsWithParseMessage) {
  const std::string bad = Write("bad.yml", "difyurl: [oops\n");
  const std::string twice = Write("twice.yml", "difyurl: a\ndifyurl: b\n");
  EXPECT_EXIT(config::LoadOrExit(bad), ::testing::ExitedWithCode(1),
              ErrorOutput(std::string(kStamp) + "无法解析 YAML: .+\n$"));
  EXPECT_EXIT(config::LoadOrExit(twice), ::testing::ExitedWithCode(1),
              ErrorOutput(std::string(kStamp) + "无法解析 YAML: .*difyurl.*\n$"));
}

TEST_F(LoadOrExitTest, BadListenExitsWithItsOwnMessage) {
  const std::string path = Write("listen.yml", "listen: 127.0.0.1\n");
  EXPECT_EXIT(config::LoadOrExit(path), ::testing::ExitedWithCode(1),
              ErrorOutput(std::string(kStamp) + "配置项 listen 无效: \"127\\.0\\.0\\.1\": 缺少端口.*\n$"));
}

TEST(LoadFromText, ReadsTheHostAndOriginLists) {
  using List = std::optional<std::vector<std::string>>;
  struct Case {
    const char* name;
    const char* yaml;
    List hosts, origins;
    const char* error_part;  // null = must succeed
  } cases[] = {
      {"absent", "token: t\n", std::nullopt, std::nullopt, nullptr},
      {"null", "hosts:\norigins: ~\n", std::nullopt, std::nullopt, nullptr},
      {"empty lists", "hosts: []\norigins: []\n", List{std::vector<std::string>{}}, List{std::vector<std::string>{}}, nullptr},
      {"flow lists", R"(origins: ["chrome-extension://*", "moz-extension://*"])" "\n", std::nullopt,
       List{{"chrome-extension://*", "moz-extension://*"}}, nullptr},
      {"block lists", "hosts:\n  - mypc.lan\n  - Kesa-PC\norigins:\n  - https://*.example.com\n",
       List{{"mypc.lan", "Kesa-PC"}}, List{{"https://*.example.com"}}, nullptr},
      {"an empty entry", "hosts: [a, ~, '']\n", List{{"a", "", ""}}, std::nullopt, nullptr},
      {"a single string", "origins: chrome-extension://*\n", std::nullopt, std::nullopt,
       "line 1: cannot unmarshal !!str `chrome-extension://*` into []string"},
      {"a map", "hosts: {a: b}\n", std::nullopt, std::nullopt, "cannot unmarshal !!map into []string"},
      {"a nested list", "origins: [[a]]\n", std::nullopt, std::nullopt, "cannot unmarshal !!seq into string"},
      {"repeated", "origins: []\norigins: [a]\n", std::nullopt, std::nullopt, "line 2: field origins already set"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config got;
    std::string err = config::LoadFromText(c.yaml, got);
    if (c.error_part != nullptr) {
      EXPECT_THAT(err, HasSubstr(c.error_part));
      continue;
    }
    ASSERT_EQ(err, "");
    EXPECT_EQ(got.Hosts, c.hosts);
    EXPECT_EQ(got.Origins, c.origins);
  }
}

TEST(CheckHostsAndOrigins, NamesTheEntryThatCannotMatch) {
  using List = std::optional<std::vector<std::string>>;
  struct Case {
    List hosts, origins;
    const char* error_part;  // null = accepted
  } cases[] = {
      {std::nullopt, std::nullopt, nullptr},
      {List{{"mypc.lan", "KESA"}}, List{{"chrome-extension://*", "moz-extension://*", "https://*.example.com"}},
       nullptr},
      {List{std::vector<std::string>{}}, List{std::vector<std::string>{}}, nullptr},
      {List{{"mypc.lan:9999"}}, std::nullopt, "配置项 hosts 无效: \"mypc.lan:9999\""},
      {List{{""}}, std::nullopt, "配置项 hosts 无效: \"\""},
      {List{{"http://mypc"}}, std::nullopt, "配置项 hosts 无效"},
      {std::nullopt, List{{"chrome-extension://*", "www.example.com"}}, "配置项 origins 无效: \"www.example.com\""},
      {std::nullopt, List{{"https://example.com/"}}, "配置项 origins 无效: \"https://example.com/\""},
      {std::nullopt, List{{"null"}}, "配置项 origins 无效: \"null\""},
  };
  for (const auto& c : cases) {
    Config conf;
    conf.Hosts = c.hosts;
    conf.Origins = c.origins;
    std::string err = config::CheckHostsAndOrigins(conf);
    if (c.error_part == nullptr) {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_THAT(err, HasSubstr(c.error_part));
    }
  }
}

TEST(ListenWarning, OnlyForAddressesBeyondThisMachine) {
  const struct {
    const char* listen;
    bool warned;
  } cases[] = {
      {"127.0.0.1:9999", false}, {"localhost:8080", false}, {"[::1]:9999", false},   {"127.0.0.2:9999", false},
      {"", true},                {":9999", true},           {"0.0.0.0:9999", true}, {"192.168.1.20:9999", true},
      {"[::]:9999", true},
  };
  for (const auto& c : cases) {
    config::ListenAddress listen;
    ASSERT_EQ(config::ParseListen(c.listen, listen), "") << c.listen;
    const std::string warning = config::ListenWarning(listen);
    if (c.warned) {
      EXPECT_EQ(warning.rfind("[WEB-debug] [WARNING] Listening on " + listen.shown + " ", 0), 0u) << warning;
    } else {
      EXPECT_EQ(warning, "") << c.listen;
    }
  }
}

// What a new user starts with: only the browser extensions' pages may call the service, on
// this machine only.
TEST(ExampleConfig, AllowsOnlyExtensionsOnLoopback) {
  std::ifstream in(KESA_EXAMPLE_CONFIG, std::ios::binary);
  ASSERT_TRUE(in) << KESA_EXAMPLE_CONFIG;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Config got;
  ASSERT_EQ(config::LoadFromText(text, got), "");
  EXPECT_EQ(config::CheckHostsAndOrigins(got), "");
  EXPECT_EQ(got.Origins, (std::vector<std::string>{"chrome-extension://*", "moz-extension://*"}));
  EXPECT_FALSE(got.Hosts);
  config::ListenAddress listen;
  ASSERT_EQ(config::ParseListen(got.Listen, listen), "");
  EXPECT_EQ(config::ListenWarning(listen), "");
}

TEST_F(LoadOrExitTest, OriginThatCannotMatchExitsWithItsOwnMessage) {
  const std::string path = Write("origins.yml", "origins: [\"chrome-extension://*/\"]\n");
  EXPECT_EXIT(config::LoadOrExit(path), ::testing::ExitedWithCode(1),
              ErrorOutput(std::string(kStamp) + "配置项 origins 无效: \"chrome-extension://\\*/\": .+\n$"));
}

TEST_F(LoadOrExitTest, PromptFilesBesideTheConfigAreReadWhole) {
  const std::string path = Write("config.yml", "jobmatchplatform: openai\n");
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::optional<std::string> job, company;
  };
  const std::string job_text = "你是招聘顾问。\r\n只回答 JSON：{\"suggest\":…}\n\n";
  const Case cases[] = {
      {"neither", [] {}, std::nullopt, std::nullopt},
      {"job match only", [&] { Write("prompt-jobmatch.md", job_text); }, job_text, std::nullopt},
      {"both, one empty", [&] { Write("prompt-company.md", ""); }, job_text, ""},
      {"removed again",
       [&] {
         fs::remove(dir_ / "prompt-jobmatch.md");
         fs::remove(dir_ / "prompt-company.md");
       },
       std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    Config got;
    got.JobmatchPrompt = "stale";
    ASSERT_EQ(config::LoadPrompts(path, got), "");
    EXPECT_EQ(got.JobmatchPrompt, c.job);
    EXPECT_EQ(got.CompanyPrompt, c.company);
  }
  // A bare file name: the files are looked for in the working directory.
  const auto here = fs::current_path();
  fs::current_path(dir_);
  Write("prompt-company.md", "介绍公司");
  Config got;
  EXPECT_EQ(config::LoadPrompts("config.yml", got), "");
  fs::current_path(here);
  EXPECT_EQ(got.CompanyPrompt, "介绍公司");
}

TEST_F(LoadOrExitTest, PromptFileThatCannotBeReadExitsWithReadMessage) {
  const std::string path = Write("config.yml", "jobmatchplatform: openai\n");
  fs::create_directories(dir_ / "prompt-jobmatch.md");  // there, but no text to read
  EXPECT_EXIT(config::LoadOrExit(path), ::testing::ExitedWithCode(1),
              ErrorOutput(std::string(kStamp) + "无法读取文件: .*prompt-jobmatch\\.md: .+\n$"));
}

TEST_F(LoadOrExitTest, GoodFileFillsConfAndPrintsLine) {
  const std::string path = Write("config.yml", "difyurl: http://d/run\ntoken: 12345\njobmatchplatform: Dify\n");
  ::testing::internal::CaptureStdout();
  config::LoadOrExit(path);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "{http://d/run *** Dify}\n");
  EXPECT_EQ(config::Conf.Difyurl, "http://d/run");
  EXPECT_EQ(config::Conf.Token, "12345");
  EXPECT_EQ(config::Conf.Jobmatchplatform, "Dify");
  EXPECT_FALSE(config::Conf.JobmatchPrompt);
  // Nothing else appears beside the file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

}  // namespace
