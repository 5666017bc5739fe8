#pragma once
// Built-in settings of the outside AI services. Timings are variables so that tests can
// shorten them; the service itself never changes them.
#include <chrono>
#include <string>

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

}  // namespace service
