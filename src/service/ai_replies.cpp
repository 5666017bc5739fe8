/*
 * Turns the reply bodies of the Coze, Dify and OpenAI-compatible services into verdicts, answer
 * text, token counts and failure messages, with no network access and no state. A body is parsed
 * first, and the readers then work on the json::Value. For Coze, ReadMessageList has to come
 * before PickAnswer, which uses each message's content without checking it. A chat completion's
 * text comes from CompletionContent and is checked by StrictVerdict. ReadVerdict turns a verdict
 * object into plain fields and falls back to defaults instead of throwing.
 */
#include "service/ai_replies.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "json/parse.hpp"

namespace service {

namespace {

json::Value ParseOrThrow(std::string_view body, const char* failure) {
  json::ParseResult parsed = json::Parse(body);
  if (!parsed.ok()) throw std::runtime_error(failure + parsed.error);
  return std::move(parsed.value);
}

// A missing member and one that is not a string both give an empty text, so callers cannot tell
// the two apart.
std::string TextAt(const json::Value& v, std::initializer_list<std::string_view> path) {
  const json::Value* m = v.At(path);
  return m && m->is_string() ? m->as_string() : std::string();
}

// Integer members: anything but a plain in-range integer reads as 0.
int64_t IntAt(const json::Value& v, std::initializer_list<std::string_view> path) {
  const json::Value* m = v.At(path);
  return m && m->is_number() ? m->AsInt64().value_or(0) : 0;
}

// A count the service may leave out: nullopt unless a plain in-range integer.
std::optional<int64_t> CountAt(const json::Value& v, std::initializer_list<std::string_view> path) {
  // Unlike IntAt, this keeps a reported 0 apart from a count that was not reported.
  const json::Value* m = v.At(path);
  return m && m->is_number() ? m->AsInt64() : std::nullopt;
}

std::string_view Trim(std::string_view s) {
  constexpr std::string_view space = " \t\r\n";
  const auto first = s.find_first_not_of(space);
  // Text made only of blanks has to end here, since substr throws when its start is npos.
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(space) - first + 1);
}

}  // namespace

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

// The returned array belongs to `reply` and must not be used after it is gone. When a message
// fails the check, `each` has already seen it and the ones before it.
const json::Array& ReadMessageList(const json::Value& reply, const std::string& notAListText,
                                   const std::function<void(const json::Value&)>& each) {
  const json::Value* data = reply.Find("data");
  if (!data || !data->is_array()) throw std::runtime_error(notAListText);
  for (const json::Value& m : data->as_array()) {
    each(m);
    const json::Value* content = m.Find("content");
    if (!content || !content->is_string()) throw std::runtime_error("Agent消息格式错误: 缺少文本content");
  }
  return data->as_array();
}

AgentAnswer PickAnswer(AnswerMode mode, const json::Array& messages) {
  AgentAnswer answer;
  if (mode == AnswerMode::Verdict) {
    static constexpr std::string_view kVerdictStart = R"({"suggest)";
    const std::string* kept = nullptr;
    for (const json::Value& m : messages) {
      const std::string& content = m.Find("content")->as_string();
      // The prefix is compared byte for byte and has no closing quote, so an object that opens
      // with suggestDesc also matches, while one with a space after the brace does not. A later
      // match replaces an earlier one, and only the kept text is parsed.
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
    // Three contents "A", "{...}" and "B" give A and B on two lines. When nothing is kept the text
    // stays empty, whereas verdict mode throws if it finds no match.
    if (!content.empty() && content[0] == '{') continue;  // tool output and status notes
    answer.text = answer.text.empty() ? content : answer.text + "\n" + content;
  }
  return answer;
}

json::Value ParseDifyReply(std::string_view body) { return ParseOrThrow(body, "解析Dify响应失败: "); }

json::Value DifyVerdict(const json::Value& reply) {
  // An error reply simply has no text, which reads as no verdict.
  const json::Value* text = reply.At({"data", "outputs", "text"});
  return text ? *text : json::Value();
}

TokenUsage DifyUsage(const json::Value& reply) { return {std::nullopt, std::nullopt, CountAt(reply, {"data", "total_tokens"})}; }

std::string DifyFailure(int httpStatus, const json::Value& reply) {
  auto with = [](std::string text, const std::string& detail) { return detail.empty() ? text : text + ": " + detail; };
  if (httpStatus < 200 || httpStatus > 299)
    return with("Dify返回 " + std::to_string(httpStatus), TextAt(reply, {"message"}));
  const std::string run = TextAt(reply, {"data", "status"});
  // A reply that carries no run status counts as no failure here.
  if (run.empty() || run == "succeeded") return {};
  return with("Dify运行" + run, TextAt(reply, {"data", "error"}));
}

std::string CompletionContent(const json::Value& reply) {
  const json::Value* choices = reply.Find("choices");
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
  if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) return kAbsent;
  int64_t seconds = 0;
  // Capping after each digit keeps the running value at 60 or less, so a long row of digits cannot
  // overflow: "120" goes 1, 12, then 120 cut to 60.
  for (char c : value) seconds = std::min(seconds * 10 + (c - '0'), kMost);
  return seconds;
}

std::string_view Unfenced(std::string_view content) {
  const std::string_view text = Trim(content);
  constexpr std::string_view fence = "```";
  // Room for two whole fences is required, so that a lone run of three backticks is not taken as
  // both the opening and the closing one.
  if (text.size() < 2 * fence.size() || text.substr(0, fence.size()) != fence ||
      text.substr(text.size() - fence.size()) != fence)
    return text;
  const auto line_end = text.find('\n');
  if (line_end == std::string_view::npos) return text;
  // The opening line names the language, if anything: JSON or nothing.
  std::string info(Trim(text.substr(fence.size(), line_end - fence.size())));
  for (char& c : info) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!info.empty() && info != "json") return text;
  // With a json fence around {} on its own line, the size is 14 and line_end is 7, which leaves 14
  // - 3 - 7 - 1 = 3 characters: {} and its newline. The result is a view into `content`, which
  // must stay alive.
  return text.substr(line_end + 1, text.size() - fence.size() - line_end - 1);
}

json::Value StrictVerdict(std::string_view content) {
  json::ParseResult parsed = json::ParseWhole(Unfenced(content));
  if (!parsed.ok()) throw ReplyFormatError("内容不是 JSON: " + parsed.error);
  const json::Value& v = parsed.value;
  if (!v.is_object()) throw ReplyFormatError("内容不是 JSON 对象");
  if (const json::Value* s = v.Find("suggest"); !s || !s->is_bool())
    throw ReplyFormatError("suggest 不是 true 或 false");
  if (const json::Value* d = v.Find("suggestDesc"); !d || !d->is_string() || d->as_string().empty())
    throw ReplyFormatError("suggestDesc 缺失或为空");
  const json::Value* m = v.Find("suggestMatch");
  // A figure that is missing, not a number or not an integer ends as nullopt, which the next test
  // refuses before it reads *match.
  std::optional<int64_t> match = m && m->is_number() ? m->AsInt64() : std::nullopt;
  if (!match || *match < 0 || *match > 100) throw ReplyFormatError("suggestMatch 不是 0 到 100 的整数");
  return std::move(parsed.value);
}

// There is no range check here: a suggestMatch of 150 comes through as 150, where StrictVerdict
// would refuse it.
Verdict ReadVerdict(const json::Value& v) {
  Verdict out;
  if (!v.is_object()) return out;
  if (const json::Value* s = v.Find("suggest"); s && s->is_bool()) out.suggest = s->as_bool();
  if (const json::Value* d = v.Find("suggestDesc"); d && d->is_string()) out.suggestDesc = d->as_string();
  if (const json::Value* m = v.Find("suggestMatch")) out.suggestMatch = m->AsInt64().value_or(0);
  return out;
}

}  // namespace service
