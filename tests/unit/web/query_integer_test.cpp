// Integers in query strings: one optional sign, then decimal digits, within 64 bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "web/binding.hpp"

namespace {

struct PageQuery {
  int64_t Page = 0;
};
BOOST_DESCRIBE_STRUCT(PageQuery, (), (Page))

TEST(QueryInteger, OneSignAtMostThenDigitsInRange) {
  struct Case {
    const char* query;
    bool ok;
    int64_t page;
  } cases[] = {
      {"page=%2B5", true, 5},
      {"page=-5", true, -5},
      {"page=9223372036854775807", true, std::numeric_limits<int64_t>::max()},
      {"page=-9223372036854775808", true, std::numeric_limits<int64_t>::min()},
      // Found by the query fuzz target: "+-5" was read as -5.
      {"page=%2B-5", false, 0},
      {"page=-%2B5", false, 0},
      {"page=%2B%2B5", false, 0},
      {"page=--5", false, 0},
      {"page=%2B", false, 0},
      {"page=-", false, 0},
      {"page=+5", false, 0},  // '+' is a space in a query
      {"page=9223372036854775808", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    web::Request req;
    req.query = c.query;
    PageQuery out;
    const std::string err = web::BindQuery(req, out);
    EXPECT_EQ(err.empty(), c.ok) << err;
    EXPECT_EQ(out.Page, c.page);
  }
  web::Request req;
  req.query = "page=%2B-5";
  PageQuery out;
  EXPECT_EQ(web::BindQuery(req, out), "strconv.ParseInt: parsing \"+-5\": invalid syntax");
}

}  // namespace
