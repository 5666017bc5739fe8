#include "judge/dify.hpp"

#include <stdexcept>

#include "config/config.hpp"
#include "internal/middleware/logger.hpp"
#include "json/record.hpp"
#include "service/ai_call_service.hpp"
#include "service/ai_settings.hpp"
#include "http_client/http_client.hpp"

namespace judge {

using middleware::Log;

json::Value RunWorkflow(const Input& input, const char* purpose, std::optional<int64_t> jobId) {
  RequestBody request;
  request.Inputs = input;
  const std::string body = json::ToJson(request);
  Log.Info("请求体JSON:", body);

  // Token is the whole header value: the deployment decides the scheme word.
  const http_client::Headers headers{{"Content-Type", "application/json"}, {"Authorization", config::Conf.Token}};
  return service::RecordAiCall({"dify", purpose, jobId}, [&](service::CallReport& report) {
    // A blocking run takes as long as the workflow does; the limit only stops a dead peer.
    http_client::HTTPResult r = http_client::HTTPClient(service::Timings().difyCallLimit).Post(config::Conf.Difyurl, body, headers);
    switch (r.kind) {
      case http_client::ErrorKind::None:
        break;
      case http_client::ErrorKind::Create:
        Log.Error("创建请求时出错:", r.error);
        throw std::runtime_error("创建请求时出错");
      case http_client::ErrorKind::Send:
        Log.Error("发送请求时出错:", r.error);
        throw std::runtime_error("发送请求时出错");
      case http_client::ErrorKind::Read:
        Log.Error("读取响应体时出错:", r.error);
        throw std::runtime_error(r.error);
      case http_client::ErrorKind::TooLarge:
        Log.Error("读取响应体时出错:", r.error);
        throw ReplyTooLarge();
    }

    json::Value reply = ParseDifyReply(r.response.body);
    Log.Info("响应:", json::ToString(reply));
    report.usage = DifyUsage(reply);
    // The verdict is whatever text the run gave, whatever the HTTP status says; the record
    // of calls still tells an error reply or a failed run from a verdict.
    report.failure = DifyFailure(r.response.status, reply);
    return DifyVerdict(reply);
  });
}

Judgement DifyJudge::JudgePosting(const Input& input, const char* purpose, std::optional<int64_t> jobId) const {
  json::Value answer = RunWorkflow(input, purpose, jobId);
  Verdict verdict = ReadVerdict(answer);
  return {std::move(verdict), std::move(answer)};
}

std::string DifyJudge::MissingBatchSetting() const { return config::Conf.Difyurl.empty() ? "请先配置difyurl" : ""; }

Judge::Setup DifyJudge::DescribeSetup(std::string_view) const {
  const config::Config& c = config::Conf;
  Setup setup{std::string("Dify 工作流；difyurl ") + SetOrNot(c.Difyurl) + "；token " + SetOrNot(c.Token), {}};
  if (c.Difyurl.empty()) setup.fix = "在 config.yml 写上 difyurl（工作流的完整地址），然后重新启动。";
  return setup;
}

}  // namespace judge
