#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "orm/schema.hpp"
#include "timestamp/time.hpp"

namespace models {

// One collection run of the client and its running counters.
struct Task {
  int64_t Id = 0;
  std::string Name;
  int64_t TotalNum = 0;           // postings stored under the task
  int64_t NewNum = 0;             // first-seen postings stored with analysis asked for
  int64_t SuggestNum = 0;         // suggest verdicts given (a posting may count twice)
  int64_t CurrentSuggestNum = 0;  // suggested postings not yet applied for
  timestamp::Time CreatedAt;
  timestamp::Time UpdatedAt;

  static constexpr std::string_view kRecordName = "Task";
};
BOOST_DESCRIBE_STRUCT(Task, (), (Id, Name, TotalNum, NewNum, SuggestNum, CurrentSuggestNum, CreatedAt, UpdatedAt))

}  // namespace models
