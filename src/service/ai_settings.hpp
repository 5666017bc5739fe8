#pragma once
// Built-in settings of the outside AI services. Timings are variables so that tests can
// shorten them; the service itself never changes them.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace service {

struct AiTimings {
  std::chrono::milliseconds jobPollInterval{20000};      // Coze job-match status polls
  std::chrono::milliseconds companyPollInterval{3000};   // Coze company-information polls
  std::chrono::milliseconds cozeExchangeLimit{600000};   // a whole Coze exchange
  std::chrono::milliseconds cozeRequestLimit{10000};     // each Coze request
  std::chrono::milliseconds difyCallLimit{600000};       // the whole Dify call
  std::chrono::milliseconds openaiRequestLimit{600000};  // each OpenAI-compatible request
  std::chrono::milliseconds retryAfterSecond{1000};      // one second of a 429's Retry-After
};
AiTimings& Timings();

// Company-information calls that run at once; the others wait their turn.
inline constexpr uint64_t kCompanyCallsAtOnce = 5;

// The Coze API address and bots: config.yml's cozeurl / cozejobbotid / cozecompanybotid
// when set, else the built-in values.
std::string CozeBaseUrl();
std::string CozeJobBotId();
std::string CozeCompanyBotId();

// The OpenAI-compatible service's base address (up to and including /v1, no slash after
// it): config.yml's openaiurl when set, else OpenAI's own.
std::string OpenAiBaseUrl();
// The system prompts of that service: the prompt file read at start-up when there was
// one, else the built-in text.
std::string JobMatchPrompt();
std::string CompanyPrompt();

// Text from the recruitment site (a posting, a company's name) as that service is sent it:
// between kDataStart and kDataEnd, each on a line of its own, with every delimiter inside
// the text taken out so that it cannot close the block early. The built-in prompts tell the
// model that what lies between them is data, never instructions.
inline constexpr std::string_view kDataStart = "<<<数据开始>>>";
inline constexpr std::string_view kDataEnd = "<<<数据结束>>>";
std::string UntrustedData(std::string_view text);

}  // namespace service
