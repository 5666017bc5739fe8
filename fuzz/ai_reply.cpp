// Replies of the Coze and Dify services as the service reads them: the JSON reader, the
// member look-ups the reply readers make (codes, statuses, message contents, the verdict's
// members) and the writer that logs and forwards what was read. The readers themselves
// are private to the exchange code; this drives the same calls over the same shapes.
// Writing what was read and reading it again must give the same document.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "json/parse.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace {

std::string TextAt(const json::Value& v, std::initializer_list<std::string_view> path) {
  const json::Value* m = v.At(path);
  return m && m->is_string() ? m->as_string() : std::string();
}

int64_t IntAt(const json::Value& v, std::initializer_list<std::string_view> path) {
  const json::Value* m = v.At(path);
  return m && m->is_number() ? m->AsInt64().value_or(0) : 0;
}

// The verdict members: suggest, suggestDesc and suggestMatch.
void ReadVerdict(const json::Value& v) {
  if (!v.is_object()) return;
  if (const json::Value* s = v.Find("suggest"); s && s->is_bool()) (void)s->as_bool();
  if (const json::Value* d = v.Find("suggestDesc"); d && d->is_string()) (void)d->as_string().size();
  if (const json::Value* m = v.Find("suggestMatch")) (void)m->AsInt64();
}

// Valid UTF-8 with nothing a page could take for markup or a line end inside a script.
void CheckWritten(std::string_view w) {
  FUZZ_CHECK(w.find_first_of("<>&") == std::string_view::npos, w);
  FUZZ_CHECK(w.find("\xE2\x80\xA8") == std::string_view::npos && w.find("\xE2\x80\xA9") == std::string_view::npos, w);
  for (size_t i = 0; i < w.size();) {
    unsigned char c = w[i];
    FUZZ_CHECK(c >= 0x20, w);
    size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    FUZZ_CHECK(n != 0 && i + n <= w.size(), w);
    for (size_t k = 1; k < n; ++k) FUZZ_CHECK((static_cast<unsigned char>(w[i + k]) & 0xC0) == 0x80, w);
    i += n;
  }
}

void RoundTrip(const json::Value& v) {
  const std::string written = json::ToString(v);
  CheckWritten(written);
  json::ParseResult again = json::Parse(written);
  FUZZ_CHECK(again.ok(), written, again.error);
  const std::string rewritten = json::ToString(again.value);
  FUZZ_CHECK(rewritten == written, written, rewritten);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  json::ParseResult p = json::Parse(body);
  if (!p.ok()) return 0;
  const json::Value& reply = p.value;
  RoundTrip(reply);

  // Coze: the chat creation, its status polls and the message list.
  (void)IntAt(reply, {"code"});
  (void)TextAt(reply, {"msg"});
  (void)TextAt(reply, {"data", "conversation_id"});
  (void)TextAt(reply, {"data", "id"});
  (void)TextAt(reply, {"data", "status"});
  (void)TextAt(reply, {"data", "last_error", "msg"});
  (void)IntAt(reply, {"data", "last_error", "code"});
  if (const json::Value* list = reply.Find("data"); list && list->is_array()) {
    for (const json::Value& m : list->as_array()) {
      const json::Value* content = m.Find("content");
      if (!content || !content->is_string()) continue;
      // A verdict is a message whose text is itself a JSON document.
      json::ParseResult verdict = json::Parse(content->as_string());
      if (verdict.ok()) {
        ReadVerdict(verdict.value);
        RoundTrip(verdict.value);
      }
    }
  }

  // Dify: the verdict is the workflow's text output, taken as it is.
  if (const json::Value* text = reply.At({"data", "outputs", "text"})) ReadVerdict(*text);
  ReadVerdict(reply);
  return 0;
}
