/*
 * Checks the two helpers that turn values into message text: one writes a duration in units suited
 * to its size, the other joins mixed arguments into one string. Both are plain functions, tested
 * by comparing their result with the exact text.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <system_error>

#include "logging/duration.hpp"
#include "logging/sprint.hpp"

namespace {

using namespace std::chrono;

// Below one second a single unit with a fraction is used; from one second on the text is built
// from hours, minutes and seconds, and zero parts after the first are kept, as in 1h0m0s. The
// minimum needs care because its magnitude, ending in 808, is one more than the type can hold as a
// positive number.
TEST(FormatDuration, LikeAHumanReadsIt) {
  struct Case {
    nanoseconds d;
    std::string text;
  } cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {850ns, "850ns"},
      {999ns, "999ns"},
      {1us, "1\u00b5s"},
      {850us, "850\u00b5s"},
      {1500ns, "1.5\u00b5s"},
      {1502300ns, "1.5023ms"},
      {1ms, "1ms"},
      {999999999ns, "999.999999ms"},
      {1s, "1s"},
      {2500ms, "2.5s"},
      {1s + 1ns, "1.000000001s"},
      {2min + 3500ms, "2m3.5s"},
      {1min, "1m0s"},
      {1h, "1h0m0s"},
      {1h + 2min + 3s, "1h2m3s"},
      {-1500ms, "-1.5s"},
      {nanoseconds::min(), "-2562047h47m16.854775808s"},
      {nanoseconds::max(), "2562047h47m16.854775807s"},
  };
  for (const auto& c : cases) EXPECT_EQ(logging::FormatDuration(c.d), c.text) << c.d.count();
}

// In "a", 1, 2, "b", 3 just the pair 1 and 2 has no string in it, which gives "a1 2b3". An
// exception counts as a non-string although it prints as text, hence "boom 5".
TEST(Sprint, SpaceOnlyBetweenTwoNonStrings) {
  std::string body = R"({"id":1})";
  std::string_view view = "view";
  const char* c_str = "c";
  EXPECT_EQ(logging::Sprint(), "");
  EXPECT_EQ(logging::Sprint("请求体JSON:", body), "请求体JSON:{\"id\":1}");
  EXPECT_EQ(logging::Sprint(1, 2), "1 2");
  EXPECT_EQ(logging::Sprint("a", 1, 2, "b", 3), "a1 2b3");
  EXPECT_EQ(logging::Sprint(view, c_str, 'x', std::string("s")), "viewcxs");
  EXPECT_EQ(logging::Sprint(true, false, -3, 7u), "true false -3 7");
  EXPECT_EQ(logging::Sprint("task ", 42, " done"), "task 42 done");
  EXPECT_EQ(logging::Sprint(std::runtime_error("boom"), 5), "boom 5");
  EXPECT_EQ(logging::Sprint("err:", std::make_error_code(std::errc::permission_denied)), "err:Permission denied");
}

// The switch to an exponent lies between 100000 and 1e6 for large values, and between 0.0001 and
// 0.00001 for small ones.
TEST(Sprint, NumbersInShortestForm) {
  struct Case {
    double v;
    std::string text;
  } cases[] = {
      {0.0, "0"},       {1.5, "1.5"},          {-2.25, "-2.25"},      {100000.0, "100000"},
      {1e6, "1e+06"},   {1234567.0, "1.234567e+06"}, {0.0001, "0.0001"}, {0.00001, "1e-05"},
      {0.1, "0.1"},     {123.456, "123.456"},
  };
  for (const auto& c : cases) EXPECT_EQ(logging::Sprint(c.v), c.text) << c.v;
}

}  // namespace
