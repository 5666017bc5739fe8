#include "orm/placeholders.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr size_t kNone = std::string_view::npos;

TEST(Placeholders, QuotedMarksAreNotPlaceholders) {
  struct {
    std::string sql;
    size_t from, want;
  } cases[] = {
      {"SELECT ?", 0, 7},
      {"no marks", 0, kNone},
      {"", 0, kNone},
      {"a = '?' AND b = ?", 0, 16},
      {"\"c?\" = ?", 0, 7},
      {"`x?` = ?", 0, 7},
      // A doubled quote closes and opens the literal again: what follows is still inside.
      {"'it''s ?' = ?", 0, 12},
      // Another kind of quote inside a literal opens nothing.
      {"'\"' = ?", 0, 6},
      {"`'` = ?", 0, 6},
      {"'unclosed ?", 0, kNone},
      // The search goes on from just after the last placeholder found.
      {"? ?", 0, 0},
      {"? ?", 1, 2},
      {"? ?", 3, kNone},
      {"(?,'?',?)", 2, 7},
  };
  for (const auto& c : cases) EXPECT_EQ(orm::NextPlaceholder(c.sql, c.from), c.want) << c.sql << " from " << c.from;
}

}  // namespace
