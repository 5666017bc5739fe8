/*
 * Holds the shared reading helpers and the two verdict readings. The path helpers turn a missing
 * or mistyped member into a neutral value, while StrictVerdict strips a fence, parses and throws
 * at the first broken rule. ReadVerdict takes an already parsed value and never rejects it.
 */
#include "judge/replies.hpp"

#include "json/parse.hpp"
#include "text/case.hpp"

namespace judge {

json::Value ParseOrThrow(std::string_view body, const char* failure) {
  json::ParseResult parsed = json::Parse(body);
  if (!parsed.ok()) throw std::runtime_error(failure + parsed.error);
  return std::move(parsed.value);
}

std::string TextAt(const json::Value& v, std::initializer_list<std::string_view> path) {
  const json::Value* m = v.At(path);
  return m && m->is_string() ? m->as_string() : std::string();
}

int64_t IntAt(const json::Value& v, std::initializer_list<std::string_view> path) {
  const json::Value* m = v.At(path);
  return m && m->is_number() ? m->AsInt64().value_or(0) : 0;
}

std::optional<int64_t> CountAt(const json::Value& v, std::initializer_list<std::string_view> path) {
  const json::Value* m = v.At(path);
  // Unlike IntAt, keeps a reported 0 apart from a count that was not reported.
  return m && m->is_number() ? m->AsInt64() : std::nullopt;
}

std::string_view Trim(std::string_view s) {
  constexpr std::string_view space = " \t\r\n";
  const auto first = s.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(space) - first + 1);
}

// Returns a view into `content`, which must outlive it. Without a complete fence the trimmed text
// comes back unchanged, leaving the parser to judge it.
std::string_view Unfenced(std::string_view content) {
  const std::string_view text = Trim(content);
  constexpr std::string_view fence = "```";
  // At least six characters, so the opening and closing fence cannot be the same backticks.
  if (text.size() < 2 * fence.size() || text.substr(0, fence.size()) != fence ||
      text.substr(text.size() - fence.size()) != fence)
    return text;
  const auto line_end = text.find('\n');
  if (line_end == std::string_view::npos) return text;
  // The opening line names the language, if anything: JSON or nothing.
  const std::string info = text::LowerAscii(Trim(text.substr(fence.size(), line_end - fence.size())));
  if (!info.empty() && info != "json") return text;
  // For "```json\n{}\n```" the size is 14 and line_end 7: 3 characters from position 8, "{}\n".
  return text.substr(line_end + 1, text.size() - fence.size() - line_end - 1);
}

Verdict StrictVerdict(std::string_view content, json::Value* object) {
  json::ParseResult parsed = json::ParseWhole(Unfenced(content));
  if (!parsed.ok()) throw ReplyFormatError("内容不是 JSON: " + parsed.error);
  const json::Value& v = parsed.value;
  if (!v.is_object()) throw ReplyFormatError("内容不是 JSON 对象");
  Verdict out;
  const json::Value* s = v.Find("suggest");
  if (!s || !s->is_bool()) throw ReplyFormatError("suggest 不是 true 或 false");
  out.suggest = s->as_bool();
  const json::Value* d = v.Find("suggestDesc");
  if (!d || !d->is_string() || d->as_string().empty()) throw ReplyFormatError("suggestDesc 缺失或为空");
  out.suggestDesc = d->as_string();
  const json::Value* m = v.Find("suggestMatch");
  std::optional<int64_t> match = m && m->is_number() ? m->AsInt64() : std::nullopt;
  // Both bounds are allowed; a fraction or a quoted number has no integer value here and is
  // refused too.
  if (!match || *match < 0 || *match > 100) throw ReplyFormatError("suggestMatch 不是 0 到 100 的整数");
  out.suggestMatch = *match;
  // Moved last, because `v` and the member pointers refer into it; a content that fails leaves
  // `*object` untouched.
  if (object) *object = std::move(parsed.value);
  return out;
}

Verdict ReadVerdict(const json::Value& v) {
  Verdict out;
  if (!v.is_object()) return out;
  if (const json::Value* s = v.Find("suggest"); s && s->is_bool()) out.suggest = s->as_bool();
  if (const json::Value* d = v.Find("suggestDesc"); d && d->is_string()) out.suggestDesc = d->as_string();
  // No range check here, unlike StrictVerdict: 250 stays 250.
  if (const json::Value* m = v.Find("suggestMatch")) out.suggestMatch = m->AsInt64().value_or(0);
  return out;
}

}  // namespace judge
