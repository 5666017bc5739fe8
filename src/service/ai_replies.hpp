#pragma once
// How the service reads the replies of the AI services, apart from the exchanges that fetch
// them: each rule can be tried on a reply alone. Every reader that can fail throws
// std::runtime_error carrying the failure text.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace service {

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
