#pragma once
// The Coze bots: one non-streaming chat creates the chat with one user message, polls its
// status until it ends, fetches its messages and picks the answer. The job bot judges
// postings, the company bot describes companies.
#include <boost/describe.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "judge/coze_replies.hpp"
#include "judge/judge.hpp"

namespace judge {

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

// The company bot's answer to `question`, recorded under "company".
std::string AskCompanyBot(const std::string& question);

// The job bot judges; its verdict is read leniently (ReadVerdict).
class CozeJudge final : public Judge {
 public:
  Service kind() const override { return Service::Coze; }
  Judgement JudgePosting(const Input& input, const char* purpose, std::optional<int64_t> jobId) const override;
  std::string DescribeCompany(const std::string& question) const override { return AskCompanyBot(question); }
  Setup DescribeSetup(std::string_view profile_token) const override;
  bool KeyInProfile() const override { return true; }
};

}  // namespace judge
