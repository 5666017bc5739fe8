// The readers of the Coze, Dify and OpenAI-compatible replies, given any body: the chat
// creation, its status polls, the message list with the answer picked in both modes, the Dify
// run, the completion's content, usage and error text, and the verdict read from each. A
// verdict read strictly is either refused as unreadable or one the verdict rules read whole.
// A reader may refuse a body with std::runtime_error, never in any other way. What the
// service logs of a reply, written and read again, must give the same document.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "check.hpp"
#include "json/parse.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "judge/coze_replies.hpp"
#include "judge/dify_replies.hpp"
#include "judge/openai_replies.hpp"
#include "judge/replies.hpp"

namespace {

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

// Runs one reader; a refusal is a normal outcome.
template <class F>
void Refusable(F read) {
  try {
    read();
  } catch (const std::runtime_error&) {
  }
}

void ReadAnswer(const json::Value& reply, judge::AnswerMode mode) {
  size_t seen = 0;
  const json::Array& messages =
      judge::ReadMessageList(reply, "not a list", [&](const json::Value& m) { RoundTrip(m), ++seen; });
  FUZZ_CHECK(seen == messages.size());
  judge::AgentAnswer answer = judge::PickAnswer(mode, messages);
  if (mode == judge::AnswerMode::Verdict) {
    FUZZ_CHECK(answer.verdict.is_object(), json::ToString(answer.verdict));
    (void)judge::ReadVerdict(answer.verdict);
  }
}

// The strict reading of a completion's content: a refusal says only "AI返回格式错误"; a
// verdict it lets through has a reason and a match from 0 to 100 under the usual rules.
void ReadStrictly(std::string_view content) {
  const std::string_view bare = judge::Unfenced(content);
  FUZZ_CHECK(bare.data() >= content.data() && bare.data() + bare.size() <= content.data() + content.size());
  try {
    const judge::Verdict v = judge::StrictVerdict(content);
    FUZZ_CHECK(!v.suggestDesc.empty(), content);
    FUZZ_CHECK(v.suggestMatch >= 0 && v.suggestMatch <= 100, content, std::to_string(v.suggestMatch));
  } catch (const judge::ReplyFormatError& e) {
    FUZZ_CHECK(std::string_view(e.what()) == "AI返回格式错误", e.what());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  json::Value reply;
  try {
    reply = judge::ParseAgentReply(body);
  } catch (const std::runtime_error& e) {
    FUZZ_CHECK(std::string_view(e.what()).starts_with("解析Agent响应失败: "), e.what());
    return 0;
  }
  RoundTrip(reply);

  Refusable([&] { (void)judge::ReadCreatedChat(reply); });
  (void)judge::ReadChatStatus(reply);
  Refusable([&] { ReadAnswer(reply, judge::AnswerMode::Verdict); });
  Refusable([&] { ReadAnswer(reply, judge::AnswerMode::Text); });

  const json::Value dify = judge::DifyVerdict(judge::ParseDifyReply(body));
  RoundTrip(dify);
  (void)judge::ReadVerdict(dify);
  (void)judge::ReadVerdict(reply);

  ReadStrictly(body);
  Refusable([&] { ReadStrictly(judge::CompletionContent(reply)); });
  (void)judge::CompletionUsage(reply);
  (void)judge::ServiceErrorMessage(reply);
  const int64_t wait = judge::RetryAfterSeconds(body);
  FUZZ_CHECK(wait >= 0 && wait <= 60, body, std::to_string(wait));
  return 0;
}
