#include "judge/coze.hpp"

#include <fmt/format.h>

#include <boost/asio/ip/host_name.hpp>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "internal/middleware/logger.hpp"
#include "json/parse.hpp"
#include "json/record.hpp"
#include "platform/console_sink.hpp"
#include "service/ai_call_service.hpp"
#include "service/ai_settings.hpp"
#include "service/json_obj_service.hpp"
#include "http_client/http_client.hpp"

namespace judge {

using middleware::Log;
using service::CallReport;
using service::RecordAiCall;
using service::Timings;

namespace {

// A stable name for this machine that does not reveal its host name to the bot's owner.
std::string InstallationId() {
  static std::once_flag once;
  static std::string id;
  std::call_once(once, [] {
    std::string host;
    try {
      host = boost::asio::ip::host_name();
    } catch (const std::exception&) {
      host = "localhost";
    }
    uint64_t h = 14695981039346656037ull;  // FNV-1a: the same host gives the same id in every run
    for (unsigned char ch : host) {
      h ^= ch;
      h *= 1099511628211ull;
    }
    id = fmt::format("kesa-{:016x}", h);
  });
  return id;
}

// The token the user saved with the profile; the exchange cannot start without it.
// No profile, or one that is not JSON, has no token either.
std::string CozeToken() {
  json::ParseResult profile = service::jsonObjServiceImpl{}.ReadJsonObj(service::kMyInfoKey);
  std::string token = profile.ok() ? service::ReadMyInfo(profile.value).CozeToken : "";
  if (token.empty()) throw std::runtime_error("请先配置coze token");
  return token;
}

// Ids come from the peer: escaped so that no text of theirs can add to or change the query.
std::string QueryEscape(std::string_view s) {
  std::string out;
  for (unsigned char ch : s) {
    bool unreserved = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' ||
                      ch == '.' || ch == '_' || ch == '~';
    if (unreserved) {
      out += static_cast<char>(ch);
    } else {
      out += fmt::format("%{:02X}", ch);
    }
  }
  return out;
}

// The polls and the message list: a body that broke off fails the exchange with the
// transport's own description, as a request that could not be sent does.
json::Value GetReply(const http_client::HTTPClient& client, const std::string& url, const http_client::Headers& headers) {
  http_client::HTTPResult r = client.Get(url, headers);
  if (r.kind == http_client::ErrorKind::TooLarge) throw ReplyTooLarge();
  if (!r.ok()) throw std::runtime_error(r.error);
  return ParseAgentReply(r.response.body);
}

// One line per message on the console, whole even when exchanges run side by side.
void PrintMessage(const json::Value& message) { platform::Print(json::ToString(message) + "\n"); }

// The exchange itself: create the chat, poll it until it ends, pick the answer from its
// messages. A completed chat's token counts go into `usage`.
AgentAnswer Exchange(const AgentSettings& settings, const std::string& message, const std::string& token,
                     TokenUsage& usage) {
  const auto started = std::chrono::steady_clock::now();

  CozeChatRequest request;
  request.BotId = settings.botId;
  request.Stream = false;
  request.UserId = settings.userId;
  CozeChatMessage question;
  question.Content = message;
  request.AdditionalMessages.push_back(std::move(question));
  const std::string body = json::ToJson(request);

  const http_client::Headers headers{{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}};
  const std::string base = service::CozeBaseUrl();

  // Create the chat. Its HTTP status says nothing: errors come as a non-zero code.
  http_client::HTTPResult created = http_client::HTTPClient(Timings().cozeRequestLimit).Post(base + "/v3/chat?", body, headers);
  if (created.kind == http_client::ErrorKind::Read || created.kind == http_client::ErrorKind::TooLarge) {
    Log.Error("读取响应体时出错:", created.error);
    if (created.kind == http_client::ErrorKind::TooLarge) throw ReplyTooLarge();
    throw std::runtime_error(created.error);
  }
  if (!created.ok()) throw std::runtime_error(created.error);
  json::Value reply = ParseAgentReply(created.response.body);
  Log.Info("响应:", json::ToString(reply));
  const ChatIds chat = ReadCreatedChat(reply);
  const std::string ids =
      "conversation_id=" + QueryEscape(chat.conversationId) + "&chat_id=" + QueryEscape(chat.chatId);

  // Poll. Even a chat that finished at once is looked at only after one interval.
  for (;;) {
    std::this_thread::sleep_for(settings.pollInterval);
    json::Value status_reply =
        GetReply(http_client::HTTPClient(Timings().cozeRequestLimit), base + "/v3/chat/retrieve?" + ids, headers);
    Log.Info("响应:", json::ToString(status_reply));
    const ChatStatus status = ReadChatStatus(status_reply);
    if (status.status == "completed") {
      usage = status.usage;
      break;
    }
    if (status.status == "failed") {
      Log.Error(fmt::format("Agent请求失败 - code:{}, msg:{}", status.errorCode, status.errorMsg));
      throw std::runtime_error("Agent请求失败: " + status.errorMsg);
    }
    // A chat stuck in another state must not hold its thread for ever.
    if (std::chrono::steady_clock::now() - started >= Timings().cozeExchangeLimit)
      throw std::runtime_error("Agent请求超时");
  }

  json::Value list =
      GetReply(http_client::HTTPClient(Timings().cozeRequestLimit), base + "/v3/chat/message/list?" + ids, headers);
  return PickAnswer(settings.mode, ReadMessageList(list, settings.listFailureText, PrintMessage));
}

}  // namespace

AgentSettings JobMatchSettings() {
  return {service::CozeJobBotId(),
          InstallationId(),
          Timings().jobPollInterval,
          AnswerMode::Verdict,
          "请求错误,从Agent解析职位匹配度失败",
          "jobmatch"};
}

AgentSettings CompanyInfoSettings() {
  return {service::CozeCompanyBotId(),        "123",    Timings().companyPollInterval, AnswerMode::Text,
          "请求错误,从Agent获取公司信息失败", "company"};
}

AgentAnswer ChatWithAgent(const AgentSettings& settings, const std::string& message, std::optional<int64_t> jobId) {
  const std::string token = CozeToken();
  return RecordAiCall({"coze", settings.purpose, jobId},
                      [&](CallReport& report) { return Exchange(settings, message, token, report.usage); });
}

std::string AskCompanyBot(const std::string& question) { return ChatWithAgent(CompanyInfoSettings(), question).text; }

Judgement CozeJudge::JudgePosting(const Input& input, const char* purpose, std::optional<int64_t> jobId) const {
  AgentSettings settings = JobMatchSettings();
  settings.purpose = purpose;
  json::Value answer = ChatWithAgent(settings, json::ToJson(input), jobId).verdict;
  Verdict verdict = ReadVerdict(answer);
  return {std::move(verdict), std::move(answer)};
}

Judge::Setup CozeJudge::DescribeSetup(std::string_view profile_token) const {
  const bool token = !profile_token.empty();
  Setup setup{fmt::format("Coze 机器人；个人资料中的 Coze 令牌{}", token ? "已设置" : "未设置"), {}};
  if (!token) setup.fix = "在仪表盘的「个人资料」面板填写 Coze 令牌并保存；或在 config.yml 改用 openai 或 dify。";
  return setup;
}

}  // namespace judge
