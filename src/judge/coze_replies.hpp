#pragma once
// How the replies of a Coze chat are read: the chat creation, its status polls and its
// message list.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "judge/replies.hpp"

namespace judge {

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

}  // namespace judge
