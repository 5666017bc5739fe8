/*
 * Picks the content, token counts, error text and retry delay out of a chat completion exchange.
 * Only CompletionContent throws; the others fall back to nullopt, an empty text or a default wait.
 */
#include "judge/openai_replies.hpp"

#include <algorithm>

namespace judge {

std::string CompletionContent(const json::Value& reply) {
  const json::Value* choices = reply.Find("choices");
  // The emptiness test must come before front(), which is undefined on an empty array.
  if (!choices || !choices->is_array() || choices->as_array().empty()) throw ReplyFormatError("回复中没有 choices");
  const json::Value* content = choices->as_array().front().At({"message", "content"});
  if (!content || !content->is_string()) throw ReplyFormatError("回复中没有文本 message.content");
  return content->as_string();
}

TokenUsage CompletionUsage(const json::Value& reply) {
  return {CountAt(reply, {"usage", "prompt_tokens"}), CountAt(reply, {"usage", "completion_tokens"}),
          CountAt(reply, {"usage", "total_tokens"})};
}

std::string ServiceErrorMessage(const json::Value& reply) {
  const json::Value* error = reply.Find("error");
  if (error && error->is_string()) return error->as_string();
  return TextAt(reply, {"error", "message"});
}

int64_t RetryAfterSeconds(std::string_view header) {
  constexpr int64_t kAbsent = 5, kMost = 60;
  const std::string_view value = Trim(header);
  // A sign, a decimal point or an HTTP date also lands here.
  if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) return kAbsent;
  int64_t seconds = 0;
  // Capped at every digit, so a long header cannot overflow: "120" goes 1, 12, 60.
  for (char c : value) seconds = std::min(seconds * 10 + (c - '0'), kMost);
  return seconds;
}

}  // namespace judge
