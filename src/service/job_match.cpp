#include <stdexcept>

#include "config/config.hpp"
#include "internal/middleware/logger.hpp"
#include "json/record.hpp"
#include "service/ai_call_service.hpp"
#include "service/ai_replies.hpp"
#include "service/ai_settings.hpp"
#include "service/coze.hpp"
#include "service/job_match_service.hpp"
#include "service/openai.hpp"
#include "utils/http_client.hpp"

namespace service {

using middleware::Log;

json::Value JobMatchServiceImpl::JobMatch(const Input& input, std::optional<int64_t> jobId) {
  // Only the exact lower-case words select Dify or the OpenAI-compatible service; anything
  // else, empty included, is Coze.
  if (config::Conf.Jobmatchplatform == "dify") return JobMatchDify(input, jobId);
  if (config::Conf.Jobmatchplatform == "openai") return JobMatchOpenAI(input, jobId);
  return JobMatchCoze(input, jobId);
}

json::Value JobMatchServiceImpl::JobMatchCoze(const Input& input, std::optional<int64_t> jobId) {
  AgentSettings settings = JobMatchSettings();
  settings.purpose = purpose;
  return ChatWithAgent(settings, json::ToJson(input), jobId).verdict;
}

json::Value JobMatchServiceImpl::JobMatchOpenAI(const Input& input, std::optional<int64_t> jobId) {
  Input fenced = input;
  fenced.JobInfo = UntrustedData(input.JobInfo);
  const OpenAiChat chat{JobMatchPrompt(), json::ToJson(fenced), true, purpose, jobId};
  json::Value verdict;
  auto read = [&](const std::string& content) { verdict = StrictVerdict(content); };
  try {
    ChatWithOpenAI(chat, read);
  } catch (const ReplyFormatError&) {
    ChatWithOpenAI(chat, read);  // once more; a second unreadable reply fails the analysis
  }
  return verdict;
}

json::Value JobMatchServiceImpl::JobMatchDify(const Input& input, std::optional<int64_t> jobId) {
  RequestBody request;
  request.Inputs = input;
  const std::string body = json::ToJson(request);
  Log.Info("请求体JSON:", body);

  // Token is the whole header value: the deployment decides the scheme word.
  const utils::Headers headers{{"Content-Type", "application/json"}, {"Authorization", config::Conf.Token}};
  return RecordAiCall({"dify", purpose, jobId}, [&](CallReport& report) {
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
      case utils::ErrorKind::TooLarge:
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

}  // namespace service
