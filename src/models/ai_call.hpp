#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orm/schema.hpp"
#include "timestamp/time.hpp"

namespace models {

// One call to an AI service: which, what for, how long, how it ended and what it cost.
// Holds no key, token or prompt text.
struct AiCall {
  int64_t Id = 0;
  timestamp::Time CreatedAt;         // when the call was sent
  std::string Service;           // "coze", "dify" or "openai"
  std::string Purpose;           // "jobmatch" or "company"
  std::optional<int64_t> JobId;  // the judged posting; none for company information
  int64_t DurationMs = 0;
  bool Ok = false;
  std::string Error;  // the failure's text; empty when ok
  // Tokens as the service reported them; nullopt when it did not.
  std::optional<int64_t> TokensIn;
  std::optional<int64_t> TokensOut;
  std::optional<int64_t> TokensTotal;

  static constexpr std::string_view kRecordName = "AiCall";
};
BOOST_DESCRIBE_STRUCT(AiCall, (),
                      (Id, CreatedAt, Service, Purpose, JobId, DurationMs, Ok, Error, TokensIn, TokensOut, TokensTotal))

}  // namespace models
