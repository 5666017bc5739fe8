#pragma once
// How the service reads the replies of the AI services, apart from the exchanges that fetch
// them: each rule can be tried on a reply alone. Every reader that can fail throws
// std::runtime_error carrying the failure text.
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace service {

// A reply the HTTP client dropped for its size (utils::max_reply_bytes).
class ReplyTooLarge : public std::runtime_error {
 public:
  ReplyTooLarge() : std::runtime_error("AI服务返回内容过大") {}
};

// Tokens a call used, as the service reported them; nullopt where it did not.
struct TokenUsage {
  std::optional<int64_t> in;
  std::optional<int64_t> out;
  std::optional<int64_t> total;
};

// ---- Coze: the chat creation, its status polls and its message list ----

// Any reply body; a body that is not JSON fails with "解析Agent响应失败: …".
json::Value ParseAgentReply(std::string_view body);

struct ChatIds {
  std::string conversationId;
  std::string chatId;
};
// The creation reply: a non-zero code fails with the reply's msg.
ChatIds ReadCreatedChat(const json::Value& reply);

struct ChatStatus {
  std::string status;  // "completed", "failed", or a state still running
  int64_t errorCode = 0;
  std::string errorMsg;  // why a failed chat failed
  TokenUsage usage;      // a completed chat's input, output and total counts
};
ChatStatus ReadChatStatus(const json::Value& reply);

// The messages of the list reply, each handed to `each` in order before it is checked; a
// list that is not an array fails with `notAListText`, a message without a text content
// with "Agent消息格式错误: 缺少文本content".
const json::Array& ReadMessageList(const json::Value& reply, const std::string& notAListText,
                                   const std::function<void(const json::Value&)>& each);

enum class AnswerMode { Verdict, Text };

struct AgentAnswer {
  json::Value verdict;  // verdict mode
  std::string text;     // text mode
};

// The answer among checked messages. Verdict mode: the last message whose content starts
// as a verdict object, read as JSON. Text mode: the contents that are not JSON objects,
// one per line.
AgentAnswer PickAnswer(AnswerMode mode, const json::Array& messages);

// ---- Dify: the blocking workflow run ----

// The reply body; a body that is not JSON fails with "解析Dify响应失败: …".
json::Value ParseDifyReply(std::string_view body);
// The workflow's text output, taken as it is; null when the reply has none.
json::Value DifyVerdict(const json::Value& reply);
// The run's total tokens (in and out are not reported).
TokenUsage DifyUsage(const json::Value& reply);
// Why a reply is no verdict, for the record of calls: "Dify返回 <status>: <message>" for an
// HTTP error, "Dify运行<status>: <error>" for a run that did not succeed; empty otherwise.
std::string DifyFailure(int httpStatus, const json::Value& reply);

// ---- OpenAI-compatible chat completions ----

// A reply without the form that was asked for. what() is the failure text; reason() says
// what was wrong, for the log.
class ReplyFormatError : public std::runtime_error {
 public:
  explicit ReplyFormatError(std::string reason)
      : std::runtime_error("AI返回格式错误"), reason_(std::move(reason)) {}
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

// choices[0].message.content; throws ReplyFormatError when it is not a text.
std::string CompletionContent(const json::Value& reply);
// usage.prompt_tokens, completion_tokens and total_tokens.
TokenUsage CompletionUsage(const json::Value& reply);
// The service's own words in an error reply: error.message, or error itself when it is a
// text; empty when there are none.
std::string ServiceErrorMessage(const json::Value& reply);
// How long a 429 asks to wait, from its Retry-After value: whole seconds, at most 60; 5
// when the header is absent or not a number of seconds.
int64_t RetryAfterSeconds(std::string_view header);
// The content without the Markdown fence (```json or ```) some models put around it.
std::string_view Unfenced(std::string_view content);
// The verdict in a content, read strictly: one JSON object whose suggest is a boolean,
// whose suggestDesc is a text that is not empty and whose suggestMatch is an integer from
// 0 to 100. Anything else throws ReplyFormatError, never a "no".
json::Value StrictVerdict(std::string_view content);

// ---- the verdict, from either service ----

struct Verdict {
  bool suggest = false;
  std::string suggestDesc;
  int64_t suggestMatch = 0;
};
// Only the literal true suggests; the match figure must be a plain base-10 integer.
// Anything else leaves the member's zero value.
Verdict ReadVerdict(const json::Value& v);

}  // namespace service
