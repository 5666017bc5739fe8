// The statement trace as the console shows it.
#include <algorithm>
#include <regex>
#include <thread>

#include "orm_fixture.hpp"

namespace ormtest {
namespace {

// In a raw string the backslashes reach the regex engine, so `\r\n` here is matched as a carriage
// return and line feed. An entry therefore begins with a line break, then a stamp such as
// `2024/03/04 05:06:07` and one space.
const std::string kHead = R"(\r\n\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";

// The location label of `line` in this file, as a regex.
std::string Here(int line) { return "[^\\r\\n]*trace_test\\.cpp:" + std::to_string(line); }

// Puts a backslash before each regex metacharacter, `$&` in the replacement being the matched
// character itself: `count(*)` becomes `count\(\*\)`. SQL text can then be joined to a pattern and
// still be matched literally.
std::string Esc(const std::string& s) { return std::regex_replace(s, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)"); }

// Creates the tables for both models and then empties the trace, so the first `TakeTrace` in a
// test holds only what that test caused.
class Trace : public OrmTest {
 protected:
  void SetUp() override {
    OrmTest::SetUp();
    orm::AutoMigrate<Note, Setting>(*db_);
    TakeTrace();
  }
};

// Collects one entry of each kind first and compares them all at the end. The entries differ in
// the colour codes, in what follows the location, and in the row count, which is `-` for a
// statement that failed.
TEST_F(Trace, EntryShapeForEachKind) {
  Setting s{.Key = "k", .Data = "it's"};
  // The traced call must stay on the line right after this one. Anything put between them, even a
  // comment, makes the expected location wrong; the same goes for the other `__LINE__ + 1` lines.
  int insert_line = __LINE__ + 1;
  db_->Create(s);
  std::string normal = TakeTrace();

  Setting none;
  int first_line = __LINE__ + 1;
  EXPECT_FALSE(db_->Where("key = ?", "missing").First(none));
  std::string not_found = TakeTrace();

  int bad_line = __LINE__ + 1;
  EXPECT_THROW(db_->Exec("SELEC 1"), orm::DbError);
  std::string failed = TakeTrace();

  // With a threshold of zero a statement of any duration counts as slow. This has to come after
  // the three entries above, which are expected in their ordinary shapes.
  orm::SetSlowThreshold(std::chrono::nanoseconds(0));
  int slow_line = __LINE__ + 1;
  db_->Model<Setting>().Count();
  std::string slow = TakeTrace();

  struct {
    const char* kind;
    std::string text, pattern;
  } cases[] = {
      {"normal", normal,
       kHead + "\x1b\\[32m" + Here(insert_line) + "\r\n\x1b\\[0m\x1b\\[33m\\[\\d+\\.\\d{3}ms\\] \x1b\\[34;1m\\[rows:1\\]\x1b\\[0m " +
           Esc("INSERT INTO `settings` (`key`,`data`) VALUES ('k','it''s')") + "\n"},
      {"record not found", not_found,
       kHead + "\x1b\\[31;1m" + Here(first_line) + " \x1b\\[35;1mrecord not found\r\n\x1b\\[0m\x1b\\[33m\\[\\d+\\.\\d{3}ms\\] " +
           "\x1b\\[34;1m\\[rows:0\\]\x1b\\[0m " + Esc("SELECT * FROM `settings` WHERE key = 'missing' ORDER BY `id` LIMIT 1") + "\n"},
      {"failed", failed,
       kHead + "\x1b\\[31;1m" + Here(bad_line) + " \x1b\\[35;1mnear \"SELEC\": syntax error\r\n\x1b\\[0m" +
           "\x1b\\[33m\\[\\d+\\.\\d{3}ms\\] \x1b\\[34;1m\\[rows:-\\]\x1b\\[0m SELEC 1\n"},
      {"slow", slow,
       kHead + "\x1b\\[32m" + Here(slow_line) + " \x1b\\[33mSLOW SQL >= 0s\r\n\x1b\\[0m\x1b\\[31;1m\\[\\d+\\.\\d{3}ms\\] " +
           "\x1b\\[33m\\[rows:1\\]\x1b\\[35m " + Esc("SELECT count(*) FROM `settings`") + "\x1b\\[0m\n"},
  };
  // `regex_match` must consume the whole text, so a second entry or a stray byte fails the case,
  // not just a missing part.
  for (const auto& c : cases)
    EXPECT_TRUE(std::regex_match(c.text, std::regex(c.pattern))) << c.kind << ":\n" << testing::PrintToString(c.text);
}

// The first line, with its stamp and green location, is the same for the three levels. Only the
// coloured label in front of the message on the second line changes.
TEST_F(Trace, LayerMessagesShareTheFirstLine) {
  struct {
    orm::TraceLevel level;
    std::string label;
  } cases[] = {
      {orm::TraceLevel::kInfo, "\x1b\\[32m\\[info\\] "},
      {orm::TraceLevel::kWarn, "\x1b\\[35m\\[warn\\] "},
      {orm::TraceLevel::kError, "\x1b\\[31m\\[error\\] "},
  };
  for (const auto& c : cases) {
    int line = __LINE__ + 1;
    orm::TraceMessage(c.level, "disk almost full");
    std::string text = TakeTrace();
    EXPECT_TRUE(std::regex_match(text, std::regex(kHead + "\x1b\\[32m" + Here(line) + "\r\n\x1b\\[0m" + c.label +
                                                  "\x1b\\[0mdisk almost full\n")))
        << testing::PrintToString(text);
  }
}

// Covers null, integer, real and text values. The `?` inside the inserted text `a'b?` is not taken
// for another placeholder, and the quoted `'?'` and `a?` in the statement stay as they are.
TEST_F(Trace, ValuesAreWrittenInPlaceOfTheirPlaceholders) {
  std::vector<orm::DbValue> params = {std::monostate{}, int64_t{-4}, 2.5, std::string("a'b?")};
  EXPECT_EQ(orm::ExplainSql("SELECT ?, ?, ?, ?, '?', `a?`", params), "SELECT NULL, -4, 2.5, 'a''b?', '?', `a?`");
  // With two placeholders and one value, the second `?` is left standing instead of causing a
  // failure.
  EXPECT_EQ(orm::ExplainSql("SELECT ?, ?", {int64_t{1}}), "SELECT 1, ?");
}

// Each value is tried twice: directly through `ExplainSql`, and through a real insert whose trace
// entry is inspected. Escaping belongs to the display alone, so the stored value must still equal
// the original bytes.
TEST_F(Trace, TextValuesCannotSendTerminalSequencesOrBreakTheLine) {
  struct Case {
    std::string value, shown;
  } cases[] = {
      {"clear\x1b[2Jscreen", R"('clear\x1b[2Jscreen')"},                   // CSI: clears the console
      {"\x1b]0;owned\x07title", R"('\x1b]0;owned\atitle')"},              // OSC: retitles it
      {"c1\xC2\x9B" "2J\xC2\x9D" "0;t", R"('c1\u009b2J\u009d0;t')"},   // the 8-bit CSI and OSC
      {"bidi\xE2\x80\xAEtxt.exe\xE2\x81\xA6x", R"('bidi\u202etxt.exe\u2066x')"},
      {"line\r\n2024/01/01 forged", R"('line\r\n2024/01/01 forged')"},
      {"bad\xff utf-8", R"('bad\xff utf-8')"},
      {R"(it's {"json":"a\"b\\c"} 中文)", R"('it''s {"json":"a\"b\\c"} 中文')"},  // kept as written
  };
  for (const auto& c : cases) {
    EXPECT_EQ(orm::ExplainSql("SELECT ?", {c.value}), "SELECT " + c.shown) << c.shown;
    Setting s{.Key = "k", .Data = c.value};
    db_->Create(s);
    std::string text = TakeTrace();
    EXPECT_NE(text.find(c.shown), std::string::npos) << text;
    // The trace's own colours are its only escape sequences, and each entry keeps its two lines.
    EXPECT_EQ(std::regex_replace(text, std::regex("\x1b\\[[0-9;]*m"), "").find('\x1b'), std::string::npos) << text;
    // An entry has three line feeds: one in the leading `\r\n`, one after the location and one at
    // the end. The value holding its own `\r\n` would bring a fourth if it were written raw. The
    // count also requires that `Cell` in the round before left nothing in the trace.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
    // Rows of earlier rounds stay in the table under the same key, so the row is looked up by the
    // id that `Create` filled in.
    EXPECT_EQ(Cell("SELECT data FROM settings WHERE id = " + std::to_string(s.Id)), orm::DbValue(c.value));
  }
}

// The insert is traced with the member masked while the row keeps the full text, which shows that
// the redactor works on the trace's copy and not on the bound parameter.
TEST_F(Trace, RedactorMasksTextParametersInTheTraceOnly) {
  orm::SetTraceRedactor([](std::string_view t) { return orm::MaskJsonMembers(t, "cozeToken"); });
  Setting s{.Key = "myInfo", .Data = R"({"basicInfo":"me","cozeToken":"pat_secret","greeting":"hi"})"};
  db_->Create(s);
  std::string text = TakeTrace();
  EXPECT_EQ(text.find("pat_secret"), std::string::npos) << text;
  EXPECT_NE(text.find(R"('{"basicInfo":"me","cozeToken":"***","greeting":"hi"}')"), std::string::npos) << text;
  EXPECT_EQ(Cell("SELECT data FROM settings"), orm::DbValue(s.Data));
}

// A text is escaped piece by piece between its quotes: a UTF-8 sequence cut off by a quote
// or by the end shows its bytes as \x escapes, exactly as when escaped whole.
TEST(ExplainSql, QuotesBesideCutUtf8ShowTheSameBytes) {
  struct Case {
    std::string value, shown;
  } cases[] = {
      {"\xE4\xB8'x", R"('\xe4\xb8''x')"},                             // a sequence cut off by a quote
      {"\xE4\xB8\xAD'\xE6\x96\x87", "'\xE4\xB8\xAD''\xE6\x96\x87'"},  // whole ones on both sides
      {"''\xC2", R"('''''\xc2')"},                                    // quotes, then a lead byte at the end
      {"a\x1b'\xE2\x80\xA8'", R"('a\x1b''\u2028''')"},                // escapes beside the quotes
  };
  // `shown` includes the outer quotes, and each quote in a value is doubled. For two quotes
  // followed by the byte C2 that gives the opening quote, four more quotes, `\xc2` and the closing
  // quote.
  for (const auto& c : cases) EXPECT_EQ(orm::ExplainSql("SELECT ?", {c.value}), "SELECT " + c.shown) << c.shown;
}

// The member name matches in any ASCII case and the spacing around it is kept. An escaped quote
// does not end the value, while a null, a longer name, or the name standing as a value is left
// alone. A value that never ends is masked to the end of the text and closed with a quote.
TEST(MaskJsonMembers, ReplacesStringValuesOfTheNamedMemberOnly) {
  struct {
    std::string in, out;
  } cases[] = {
      {R"({"cozeToken":"abc"})", R"({"cozeToken":"***"})"},
      {R"({"a":1, "CozeToken" : "x\"y" ,"b":"cozeToken"})", R"({"a":1, "CozeToken" : "***" ,"b":"cozeToken"})"},
      {R"([{"cozeToken":"a"},{"n":{"cozeToken":"b"}}])", R"([{"cozeToken":"***"},{"n":{"cozeToken":"***"}}])"},
      {R"({"cozeToken":null,"cozeTokens":"keep"})", R"({"cozeToken":null,"cozeTokens":"keep"})"},
      {"plain text without it", "plain text without it"},
      {R"({"cozeToken":"unterminated)", R"({"cozeToken":"***")"},
  };
  for (const auto& c : cases) EXPECT_EQ(orm::MaskJsonMembers(c.in, "cozeToken"), c.out) << c.in;
}

TEST_F(Trace, ConcurrentStatementsNeverInterleave) {
  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        Setting s{.Key = "k" + std::to_string(t), .Data = std::string(200, 'x')};
        db_->Create(s);
      }
    });
  // The threads are joined before the trace is read, so that the text is complete and no longer
  // being written.
  for (auto& th : threads) th.join();
  std::string text = TakeTrace();
  // One digit after `k` is enough only while `kThreads` is at most 10.
  std::regex entry(kHead + "\x1b\\[32m[^\\r\\n]*\r\n\x1b\\[0m\x1b\\[33m\\[\\d+\\.\\d{3}ms\\] \x1b\\[34;1m\\[rows:1\\]\x1b\\[0m " +
                   "INSERT INTO `settings` \\(`key`,`data`\\) VALUES \\('k\\d','x{200}'\\)\n");
  size_t count = 0, covered = 0;
  for (std::sregex_iterator it(text.begin(), text.end(), entry), end; it != end; ++it) {
    // A match has to begin exactly where the previous one ended. Together with the final check
    // that `covered` equals the text's size, this leaves no room for a fragment before, between or
    // after the 4 * 25 = 100 entries.
    EXPECT_EQ(static_cast<size_t>(it->position()), covered);
    covered += it->length();
    ++count;
  }
  EXPECT_EQ(count, static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(covered, text.size());
}

TEST_F(Trace, SwitchedOffTraceWritesNothing) {
  orm::SetTraceOutput(nullptr);
  Setting s{.Key = "k"};
  db_->Create(s);
  // The output is restored before the check, which shows that the entry was dropped and not held
  // back until an output was set again.
  orm::SetTraceOutput(&trace_);
  EXPECT_EQ(TakeTrace(), "");
}

}  // namespace
}  // namespace ormtest
