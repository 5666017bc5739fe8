#include <stdexcept>

#include "config/config.hpp"
#include "internal/middleware/logger.hpp"
#include "json/record.hpp"
#include "service/ai_replies.hpp"
#include "service/ai_settings.hpp"
#include "service/coze.hpp"
#include "service/job_match_service.hpp"
#include "utils/http_client.hpp"

namespace service {

using middleware::Log;

json::Value JobMatchServiceImpl::JobMatch(const Input& input) {
  // Only the exact lower-case word selects Dify; anything else, empty included, is Coze.
  if (config::Conf.Jobmatchplatform == "dify") return JobMatchDify(input);
  return JobMatchCoze(input);
}

json::Value JobMatchServiceImpl::JobMatchCoze(const Input& input) {
  return ChatWithAgent(JobMatchSettings(), json::ToJson(input)).verdict;
}

json::Value JobMatchServiceImpl::JobMatchDify(const Input& input) {
  RequestBody request;
  request.Inputs = input;
  const std::string body = json::ToJson(request);
  Log.Info("请求体JSON:", body);

  // Token is the whole header value: the deployment decides the scheme word.
  const utils::Headers headers{{"Content-Type", "application/json"}, {"Authorization", config::Conf.Token}};
  // A blocking run takes as long as the workflow does; the limit only stops a dead peer.
  utils::HTTPResult r = utils::HTTPClient(Timings().difyCallLimit).Post(config::Conf.Difyurl, body, headers);
  switch (r.kind) {
    case utils::ErrorKind::None:
      break;
    case utils::ErrorKind::Create:
      Log.Error("创建请求时出错:", r.error);
      throw std::runtime_error("创建请求时出错");
    case utils::ErrorKind::Send:
      Log.Error("发送请求时出错:", r.error);
      throw std::runtime_error("发送请求时出错");
    case utils::ErrorKind::Read:
      Log.Error("读取响应体时出错:", r.error);
      throw std::runtime_error(r.error);
  }

  json::Value reply = ParseDifyReply(r.response.body);
  Log.Info("响应:", json::ToString(reply));
  // The HTTP status says nothing either way: the verdict is whatever text the run gave.
  return DifyVerdict(reply);
}

}  // namespace service
