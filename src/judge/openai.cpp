#include "judge/openai.hpp"

#include <fmt/format.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "config/config.hpp"
#include "internal/middleware/logger.hpp"
#include "json/parse.hpp"
#include "json/record.hpp"
#include "service/ai_call_service.hpp"
#include "service/ai_settings.hpp"
#include "http_client/http_client.hpp"

namespace judge {

using middleware::Log;
using service::Timings;

namespace {

// Texts from the service, or about it, on their way to a log, a record or a reply: a service
// may quote the key it was sent (a refused key most of all), and the key goes nowhere.
std::string WithoutKey(std::string text) {
  const std::string& key = config::Conf.Openaikey;
  if (key.empty()) return text;
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 3))
    text.replace(at, key.size(), "***");
  return text;
}

std::string Body(const OpenAiChat& chat) {
  ChatRequest request;
  request.Model = config::Conf.Openaimodel;
  request.Messages = {{"system", chat.system}, {"user", chat.user}};
  if (!chat.jsonReply) return json::ToJson(request);
  JsonChatRequest json_request;
  static_cast<ChatRequest&>(json_request) = std::move(request);
  return json::ToJson(json_request);
}

// One request: the reply's content handed to `read`, or a thrown failure. A 429 that may
// still be sent once more (`may_wait`) is a failed call too, with its text in the report,
// but returns how long to wait before sending it again.
std::optional<std::chrono::milliseconds> Complete(const std::string& body, bool may_wait,
                                                  const std::function<void(const std::string&)>& read,
                                                  service::CallReport& report) {
  http_client::Headers headers{{"Content-Type", "application/json"}};
  // Local servers take none; an empty "Bearer " would be refused by some.
  if (!config::Conf.Openaikey.empty()) headers["Authorization"] = "Bearer " + config::Conf.Openaikey;
  const std::string url = service::OpenAiBaseUrl() + "/chat/completions";
  http_client::HTTPResult r = http_client::HTTPClient(Timings().openaiRequestLimit).Post(url, body, headers);
  if (r.kind == http_client::ErrorKind::TooLarge) throw ReplyTooLarge();
  if (!r.ok()) throw std::runtime_error(WithoutKey("AI服务请求失败: " + r.error));

  json::ParseResult parsed = json::Parse(r.response.body);
  Log.Info("响应:", WithoutKey(parsed.ok() ? json::ToString(parsed.value) : r.response.body));
  report.usage = CompletionUsage(parsed.value);
  const int status = r.response.status;
  if (status < 200 || status > 299) {
    std::string text = fmt::format("AI服务返回 {}", status);
    if (std::string message = ServiceErrorMessage(parsed.value); !message.empty()) text += ": " + message;
    text = WithoutKey(std::move(text));
    if (status == 429 && may_wait) {
      report.failure = std::move(text);
      return RetryAfterSeconds(r.response.header("Retry-After")) * Timings().retryAfterSecond;
    }
    throw std::runtime_error(text);
  }
  try {
    read(CompletionContent(parsed.value));
  } catch (const ReplyFormatError& e) {
    Log.Error("AI返回格式错误:", WithoutKey(e.reason()));
    throw;
  }
  return std::nullopt;
}

}  // namespace

void ChatWithOpenAI(const OpenAiChat& chat, const std::function<void(const std::string& content)>& read) {
  if (config::Conf.Openaimodel.empty()) throw std::runtime_error("请先配置openaimodel");
  const std::string body = Body(chat);
  const service::AiCallTag tag{"openai", chat.purpose, chat.jobId};
  for (bool may_wait = true;; may_wait = false) {
    const std::optional<std::chrono::milliseconds> wait =
        service::RecordAiCall(tag, [&](service::CallReport& report) { return Complete(body, may_wait, read, report); });
    if (!wait) return;
    std::this_thread::sleep_for(*wait);
  }
}

Judgement OpenAiJudge::JudgePosting(const Input& input, const char* purpose, std::optional<int64_t> jobId) const {
  Input fenced = input;
  fenced.JobInfo = service::UntrustedData(input.JobInfo);
  const OpenAiChat chat{service::JobMatchPrompt(), json::ToJson(fenced), true, purpose, jobId};
  Judgement judged;
  auto read = [&](const std::string& content) { judged.verdict = StrictVerdict(content, &judged.answer); };
  try {
    ChatWithOpenAI(chat, read);
  } catch (const ReplyFormatError&) {
    ChatWithOpenAI(chat, read);  // once more; a second unreadable reply fails the analysis
  }
  return judged;
}

std::string OpenAiJudge::DescribeCompany(const std::string& question) const {
  std::string answer;
  ChatWithOpenAI({service::CompanyPrompt(), service::UntrustedData(question), false, "company", std::nullopt},
                 [&](const std::string& content) { answer = content; });
  return answer;
}

Judge::Setup OpenAiJudge::DescribeSetup(std::string_view) const {
  const config::Config& c = config::Conf;
  Setup setup{fmt::format("OpenAI 兼容服务 {}；openaimodel {}；openaikey {}", service::OpenAiBaseUrl(),
                          c.Openaimodel.empty() ? "未设置" : c.Openaimodel, SetOrNot(c.Openaikey)),
              {}};
  if (c.Openaimodel.empty()) setup.fix = "在 config.yml 写上 openaimodel（例如 qwen2.5:7b），然后重新启动。";
  return setup;
}

}  // namespace judge
