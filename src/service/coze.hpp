#pragma once
// One non-streaming chat with a Coze bot: create it with one user message, poll its
// status until it ends, fetch its messages and pick the answer.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "service/ai_replies.hpp"

namespace service {

struct CozeChatMessage {
  std::string Role = "user";
  std::string Type = "question";
  std::string ContentType = "text";
  std::string Content;
  static std::string_view JsonKey(std::string_view f) { return f == "ContentType" ? "content_type" : ""; }
};
BOOST_DESCRIBE_STRUCT(CozeChatMessage, (), (Role, Type, ContentType, Content))

struct CozeChatRequest {
  std::string BotId;
  bool Stream = false;
  std::string UserId;
  std::vector<CozeChatMessage> AdditionalMessages;
  static std::string_view JsonKey(std::string_view f) {
    if (f == "BotId") return "bot_id";
    if (f == "UserId") return "user_id";
    if (f == "AdditionalMessages") return "additional_messages";
    return "";
  }
};
BOOST_DESCRIBE_STRUCT(CozeChatRequest, (), (BotId, Stream, UserId, AdditionalMessages))

struct AgentSettings {
  std::string botId;
  std::string userId;
  std::chrono::milliseconds pollInterval;
  AnswerMode mode;
  std::string listFailureText;  // thrown when the message list is not an array
  const char* purpose;          // "jobmatch" or "company", for the record of calls
};

// The job-match and company-information settings.
AgentSettings JobMatchSettings();
AgentSettings CompanyInfoSettings();

// Throws std::runtime_error carrying the failure text. Once the token is found, the
// exchange is one recorded call, under the judged posting's id when there is one.
AgentAnswer ChatWithAgent(const AgentSettings& settings, const std::string& message,
                          std::optional<int64_t> jobId = std::nullopt);

}  // namespace service
