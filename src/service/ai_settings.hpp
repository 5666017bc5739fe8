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
};
AiTimings& Timings();

// The Coze API address and bots: config.yml's cozeurl / cozejobbotid / cozecompanybotid
// when set, else the built-in values.
std::string CozeBaseUrl();
std::string CozeJobBotId();
std::string CozeCompanyBotId();

}  // namespace service
