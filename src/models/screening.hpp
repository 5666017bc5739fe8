#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "orm/schema.hpp"
#include "timestamp/time.hpp"

namespace models {

// One reason a stored posting was screened: one row per rule that hit it.
struct Screening {
  int64_t Id = 0;
  int64_t JobId = 0;
  std::string Rule;    // "blacklist", "activity", "anonymous", "exclusion" or "inherited"
  std::string Detail;  // the company, the activity text, the word, or the earlier posting's id
  timestamp::Time CreatedAt;

  static constexpr std::string_view kRecordName = "Screening";
};
BOOST_DESCRIBE_STRUCT(Screening, (), (Id, JobId, Rule, Detail, CreatedAt))

}  // namespace models
