/*
 * Turns a Coze chat's replies into plain values, one step per function. ReadCreatedChat yields the
 * ids, ReadChatStatus reads a poll, and PickAnswer takes the final answer from the array
 * ReadMessageList has checked. Failures are thrown; a poll's absent members read as empty, 0 or
 * nullopt instead.
 */
#include "judge/coze_replies.hpp"

#include <stdexcept>

#include "json/parse.hpp"

namespace judge {

json::Value ParseAgentReply(std::string_view body) { return ParseOrThrow(body, "解析Agent响应失败: "); }

ChatIds ReadCreatedChat(const json::Value& reply) {
  // The HTTP status says nothing: errors come as a non-zero code.
  if (IntAt(reply, {"code"}) != 0) throw std::runtime_error(TextAt(reply, {"msg"}));
  return {TextAt(reply, {"data", "conversation_id"}), TextAt(reply, {"data", "id"})};
}

ChatStatus ReadChatStatus(const json::Value& reply) {
  return {TextAt(reply, {"data", "status"}),
          IntAt(reply, {"data", "last_error", "code"}),
          TextAt(reply, {"data", "last_error", "msg"}),
          {CountAt(reply, {"data", "usage", "input_count"}), CountAt(reply, {"data", "usage", "output_count"}),
           CountAt(reply, {"data", "usage", "token_count"})}};
}

const json::Array& ReadMessageList(const json::Value& reply, const std::string& notAListText,
                                   const std::function<void(const json::Value&)>& each) {
  const json::Value* data = reply.Find("data");
  if (!data || !data->is_array()) throw std::runtime_error(notAListText);
  for (const json::Value& m : data->as_array()) {
    // Runs before the check, so by the time a bad message throws, `each` has already seen it and
    // those before it.
    each(m);
    const json::Value* content = m.Find("content");
    if (!content || !content->is_string()) throw std::runtime_error("Agent消息格式错误: 缺少文本content");
  }
  // A reference into `reply`: the caller must keep that value alive while using the messages.
  return data->as_array();
}

AgentAnswer PickAnswer(AnswerMode mode, const json::Array& messages) {
  AgentAnswer answer;
  if (mode == AnswerMode::Verdict) {
    // Compared byte for byte and without the closing quote: {"suggestMatch" first also counts, but
    // a space after the brace does not.
    static constexpr std::string_view kVerdictStart = R"({"suggest)";
    const std::string* kept = nullptr;
    for (const json::Value& m : messages) {
      // Dereferenced unchecked: ReadMessageList has already refused a message without a text
      // content.
      const std::string& content = m.Find("content")->as_string();
      if (content.compare(0, kVerdictStart.size(), kVerdictStart) == 0) kept = &content;
    }
    if (!kept) throw std::runtime_error("Agent回复中没有职位匹配结果");
    json::ParseResult parsed = json::Parse(*kept);
    if (!parsed.ok()) throw std::runtime_error("解析职位匹配结果失败: " + parsed.error);
    answer.verdict = std::move(parsed.value);
    return answer;
  }
  for (const json::Value& m : messages) {
    const std::string& content = m.Find("content")->as_string();
    if (!content.empty() && content[0] == '{') continue;  // tool output and status notes
    // "a", "{…}", "b" gives "a\nb"; with nothing kept the text stays empty and nothing is thrown.
    answer.text = answer.text.empty() ? content : answer.text + "\n" + content;
  }
  return answer;
}

}  // namespace judge
