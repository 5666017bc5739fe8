// The framework's request line on the console.
#include "web/request_line.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "web/engine.hpp"

namespace {

// Each case gets its own engine with the logger as its only step and no routes, so the stream
// holds the output of exactly one request.
TEST(ConsoleLogger, OutsideTextIsEscapedAndTheLineStaysOne) {
  struct Case {
    const char* name;
    // A hex escape takes in every hex digit that follows it, so the 8-bit case splits its literal:
    // joined, \x9B and the 2 of "2J" would be read as one character.
    std::string path, forwarded_for;
    // Written as raw strings: \x1b here is four visible characters, not the ESC byte.
    std::string shown;  // must appear in the line
  } cases[] = {
      {"ESC and CSI", "/api/x\x1b[2J\x1b[1;1H", "", R"("/api/x\x1b[2J\x1b[1;1H")"},
      {"OSC retitling the window", "/a\x1b]0;pwned\x07/b", "", R"("/a\x1b]0;pwned\a/b")"},
      {"8-bit CSI and OSC", "/c1\xC2\x9B" "2J\xC2\x9D", "", R"("/c1\u009b2J\u009d")"},
      {"bidirectional override", "/\xE2\x80\xAEgpj.exe", "", R"("/\u202egpj.exe")"},
      {"a forged line", "/x\r\n[WEB] forged", "", R"("/x\r\n[WEB] forged")"},
      {"a forwarded address", "/ok", "1.2.3.4\xE2\x80\xA8\x1b[31m", R"(1.2.3.4\u2028\x1b[31m)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    web::Engine engine;
    std::ostringstream console;
    engine.Use(web::ConsoleLogger(console));
    web::Request req;
    req.method = "GET";
    req.path = c.path;
    req.target = c.path;
    req.peer = "127.0.0.1";
    if (!c.forwarded_for.empty()) req.headers.emplace_back("X-Forwarded-For", c.forwarded_for);
    web::Response res;
    engine.Handle(req, res);
    const std::string line = console.str();
    EXPECT_NE(line.find(c.shown), std::string::npos) << line;
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    // The first newline must also be the last character, which rules out a second line. Empty
    // output would pass too, since size() - 1 wraps to npos, but the check for the shown text
    // fails on it.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    for (const char* hidden : {"\xC2\x9B", "\xC2\x9D", "\xE2\x80\xAE", "\xE2\x80\xA8"})
      EXPECT_EQ(line.find(hidden), std::string::npos) << line;
  }
}

}  // namespace
