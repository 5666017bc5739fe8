#pragma once
#include <cstdint>
#include <string_view>

#include "orm/schema.hpp"
#include "timestamp/time.hpp"

namespace models {

// A posting whose analysis was asked for and has not ended yet. Written in the posting's
// own transaction and removed when its analysis ends, so that analyses cut short by the
// end of the process are started again at the next start.
struct AnalysisRequest {
  int64_t Id = 0;
  int64_t JobInfoId = 0;
  timestamp::Time CreatedAt;

  static constexpr std::string_view kRecordName = "AnalysisRequest";
};
BOOST_DESCRIBE_STRUCT(AnalysisRequest, (), (Id, JobInfoId, CreatedAt))

}  // namespace models
