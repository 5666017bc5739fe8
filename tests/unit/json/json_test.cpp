/*
 * Checks JSON quoting, parsing and the binding of JSON bodies to described structs, by comparing
 * exact output text and error strings. Plain text goes through Quote, Parse or ParseWhole, while
 * the record tests send a Derived value out through ToJson and fill one from text through
 * BindBody. Derived inherits from Rec, which holds an Inner, so one value covers inheritance,
 * nesting, arrays and optional fields. Errors come back as strings, with an empty string meaning
 * success.
 */
#include <gtest/gtest.h>

#include "json/parse.hpp"
#include "json/record.hpp"

namespace {

struct Inner {
  std::string Role;
  int64_t Count = 0;
};
BOOST_DESCRIBE_STRUCT(Inner, (), (Role, Count))

struct Rec {
  int64_t Id = 0;
  std::string JobName;
  bool Flag = false;
  std::vector<int64_t> Ids;
  std::optional<std::vector<std::string>> Words;
  Inner Nested;
  // An empty result leaves the key to the default rule, which lowers the first letter, so JobName
  // is written as jobName. Flag alone gets a key of its own.
  static std::string_view JsonKey(std::string_view f) { return f == "Flag" ? "forceMatch" : ""; }
};
BOOST_DESCRIBE_STRUCT(Rec, (), (Id, JobName, Flag, Ids, Words, Nested))

struct Derived : Rec {
  bool NeedAiAnalysis = false;
};
BOOST_DESCRIBE_STRUCT(Derived, (Rec), (NeedAiAnalysis))

TEST(JsonWriter, EscapesLikeOurClientsExpect) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
      {"line\nfeed\ttab\"q\\", R"("line\nfeed\ttab\"q\\")"},
      {"\x01", R"("\u0001")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"\x1F\x7F", "\"\\u001f\x7F\""},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"中文", "\"中文\""},
      {"bad\xFFutf8", R"("bad\ufffdutf8")"},
      {"\xE4\xB8", R"("\ufffd\ufffd")"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::Quote(c.in), c.out) << c.in;
}

TEST(JsonParse, FirstValueOnlyAndRawNumbers) {
  auto r = json::Parse(R"( {"a": 30.0, "b": 3e1, "c": -12, "d": [true, null]} trailing garbage)");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.value.Find("a")->number_text(), "30.0");
  // AsInt64 goes by the spelling, not the value: 30.0 and 3e1 are whole numbers but yield nothing,
  // while -12 converts.
  EXPECT_FALSE(r.value.Find("a")->AsInt64());
  EXPECT_FALSE(r.value.Find("b")->AsInt64());
  EXPECT_EQ(*r.value.Find("c")->AsInt64(), -12);
  EXPECT_EQ(json::ToString(r.value), R"({"a":30.0,"b":3e1,"c":-12,"d":[true,null]})");
}

TEST(JsonParse, Errors) {
  EXPECT_EQ(json::Parse("").error, "EOF");
  EXPECT_EQ(json::Parse("   ").error, "EOF");
  for (const char* bad : {"{", "{\"a\":}", "[1,]", "tru", "01x", "\"abc", "{\"a\" 1}", "-", "1.", "1e"}) {
    auto r = json::Parse(bad);
    // "01x" parses as 0: trailing text is not read.
    if (std::string(bad) == "01x") {
      EXPECT_TRUE(r.ok());
      continue;
    }
    EXPECT_FALSE(r.ok()) << bad;
  }
  // A parser that recursed without a limit could exhaust the stack here; an error has to come back
  // instead.
  std::string deep(100000, '[');
  EXPECT_FALSE(json::Parse(deep).ok());
}

TEST(JsonParseWhole, NothingButWhiteSpaceMayFollowTheValue) {
  struct Case {
    const char* text;
    const char* error;  // "" when it parses
  } cases[] = {
      {" {\"a\":1} \n\t\r ", ""},
      {"[1,2]", ""},
      {"7", ""},
      {"{\"a\":1} trailing", "invalid character 't' after top-level value"},
      {"{\"a\":1}{\"b\":2}", "invalid character '{' after top-level value"},
      {"01", "invalid character '1' after top-level value"},
      {"\"x\"```", "invalid character '`' after top-level value"},
      {"{} 好的", "invalid character '好' after top-level value"},
      {"好的", "invalid character '好' looking for beginning of value"},
      {"{\"a\":", "unexpected EOF"},
      {"  ", "EOF"},
  };
  for (const auto& c : cases) {
    // Unlike Parse, this rejects leftovers: in "01" the number ends after 0 and the 1 is reported.
    // The message quotes a whole UTF-8 character, not its first byte. Blank text gives "EOF", a
    // value that breaks off gives "unexpected EOF".
    auto r = json::ParseWhole(c.text);
    EXPECT_EQ(r.error, c.error) << c.text;
  }
}

TEST(JsonParse, UnicodeEscapesAndBadBytes) {
  // The pair d83d de00 joins into U+1F600, four bytes in UTF-8. The lone d800 has no partner and
  // becomes U+FFFD, and the x after it survives.
  auto r = json::Parse(R"("\u4e2d\ud83d\ude00\ud800x")");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value.as_string(), "中\xF0\x9F\x98\x80\xEF\xBF\xBDx");
  // C3 announces a two-byte character but 28 is a plain "(", so just the C3 is replaced and the
  // "(" is kept.
  r = json::Parse("\"a\xC3\x28\"");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value.as_string(), "a\xEF\xBF\xBD(");
}

TEST(JsonRecord, WritesFieldsInDeclaredOrderWithKeyRules) {
  Derived d;
  d.Id = 7;
  d.JobName = "x<y";
  d.Ids = {1, 2};
  // Base fields come before the derived one, and the unset optional Words is written as null
  // rather than left out.
  EXPECT_EQ(json::ToJson(d),
            R"({"id":7,"jobName":"x\u003cy","forceMatch":false,"ids":[1,2],"words":null,)"
            R"("nested":{"role":"","count":0},"needAiAnalysis":false})");
}

TEST(JsonRecord, BindingRules) {
  struct Case {
    const char* body;
    bool ok;
  } cases[] = {
      {R"({"id":5,"JOBNAME":"a","forceMatch":true,"ids":[1,2],"words":["w",null]})", true},
      {"null", true},
      {"{}", true},
      {"", false},
      {"not json", false},
      {"[1]", false},
      {"5", false},
      {R"({"id":"5"})", false},
      {R"({"id":5.0})", false},
      {R"({"id":99999999999999999999})", false},
      {R"({"jobName":5})", false},
      {R"({"forceMatch":1})", false},
      {R"({"ids":{}})", false},
      {R"({"ids":[1.5]})", false},
      {R"({"id":null,"jobName":null,"ids":null})", true},
      {R"({"unknown":{"deep":[1,2,3]}})", true},
      {R"({"id":1} {"id":2})", true},
  };
  for (const auto& c : cases) {
    // A fresh record per case keeps fields bound by an earlier body out of the next one.
    Derived d;
    std::string err = json::BindBody(c.body, d);
    EXPECT_EQ(err.empty(), c.ok) << c.body << " -> " << err;
  }
  Derived d;
  ASSERT_EQ(json::BindBody(R"({"id":5,"JOBNAME":"a","forceMatch":true,"ids":[1,2],"words":["w",null],)"
                           R"("needAiAnalysis":true,"nested":{"role":"r"}})",
                           d),
            "");
  EXPECT_EQ(d.Id, 5);
  EXPECT_EQ(d.JobName, "a");
  EXPECT_TRUE(d.Flag);
  EXPECT_TRUE(d.NeedAiAnalysis);
  EXPECT_EQ(d.Ids, (std::vector<int64_t>{1, 2}));
  ASSERT_TRUE(d.Words);
  // A null inside the array still takes a place, as an empty string.
  EXPECT_EQ(*d.Words, (std::vector<std::string>{"w", ""}));
  EXPECT_EQ(d.Nested.Role, "r");
}

TEST(JsonRecord, TypeErrorStillFillsOtherFields) {
  Derived d;
  // The mismatch on id is reported but does not stop the binding, so jobName after it is still
  // stored.
  std::string err = json::BindBody(R"({"id":"x","jobName":"kept"})", d);
  EXPECT_NE(err.find("id"), std::string::npos);
  EXPECT_EQ(d.JobName, "kept");
}

TEST(JsonValue, ClampedIntegers) {
  // Out-of-range digits saturate here, whereas binding the same digits to an int64_t field is an
  // error.
  EXPECT_EQ(*json::ParseInt64Clamped("99999999999999999999"), INT64_MAX);
  EXPECT_EQ(*json::ParseInt64Clamped("-99999999999999999999"), INT64_MIN);
  EXPECT_FALSE(json::ParseInt64Clamped("30.0"));
  EXPECT_FALSE(json::ParseInt64Clamped("3e1"));
}

}  // namespace
