#include "service/ai_settings.hpp"

#include "config/config.hpp"

namespace service {

namespace {

// The China-region Coze API and the two bots published for this assistant.
constexpr const char* kCozeBaseUrl = "https://api.coze.cn";
constexpr const char* kCozeJobBotId = "7431658279305646119";
constexpr const char* kCozeCompanyBotId = "7432917564018425882";

std::string OrDefault(const std::string& configured, const char* builtin) {
  return configured.empty() ? std::string(builtin) : configured;
}

}  // namespace

AiTimings& Timings() {
  static AiTimings timings;
  return timings;
}

std::string CozeBaseUrl() { return OrDefault(config::Conf.Cozeurl, kCozeBaseUrl); }
std::string CozeJobBotId() { return OrDefault(config::Conf.Cozejobbotid, kCozeJobBotId); }
std::string CozeCompanyBotId() { return OrDefault(config::Conf.Cozecompanybotid, kCozeCompanyBotId); }

}  // namespace service
