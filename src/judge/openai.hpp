#pragma once
// A chat with an OpenAI-compatible service (OpenAI, DeepSeek, a local Ollama or LM Studio):
// POST {openaiurl}/chat/completions with one system and one user message, not streamed.
#include <boost/describe.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "judge/judge.hpp"
#include "judge/openai_replies.hpp"

namespace judge {

struct ChatMessage {
  std::string Role;  // "system" or "user"
  std::string Content;
};
BOOST_DESCRIBE_STRUCT(ChatMessage, (), (Role, Content))

struct ChatRequest {
  std::string Model;
  std::vector<ChatMessage> Messages;
  int64_t Temperature = 0;  // the same posting gets the same verdict
  bool Stream = false;
};
BOOST_DESCRIBE_STRUCT(ChatRequest, (), (Model, Messages, Temperature, Stream))

struct ReplyFormat {
  std::string Type = "json_object";
};
BOOST_DESCRIBE_STRUCT(ReplyFormat, (), (Type))

// A request whose reply must be a JSON object.
struct JsonChatRequest : ChatRequest {
  ReplyFormat ResponseFormat;
  static std::string_view JsonKey(std::string_view f) { return f == "ResponseFormat" ? "response_format" : ""; }
};
BOOST_DESCRIBE_STRUCT(JsonChatRequest, (ChatRequest), (ResponseFormat))

struct OpenAiChat {
  std::string system;  // the prompt
  std::string user;    // the question
  bool jsonReply = false;
  const char* purpose;  // "jobmatch" or "company", for the record of calls
  std::optional<int64_t> jobId;
};

// Sends the chat and hands the reply's content to `read`, which throws ReplyFormatError
// (replies.hpp) when the content is not what was asked for. A 429 is sent once more
// after its Retry-After. Each request is one recorded call. Throws std::runtime_error
// carrying the failure text: "请先配置openaimodel" (nothing sent), "AI服务请求失败: …" (no
// reply), "AI服务返回 <status>: <the service's message>" (an HTTP error), or what `read` or
// the content's absence throws. No text thrown or logged holds the key.
void ChatWithOpenAI(const OpenAiChat& chat, const std::function<void(const std::string& content)>& read);

// The service judges with Kesa's own prompt; its verdict is read strictly (StrictVerdict),
// and a reply that cannot be read so is asked for once more: a second such reply fails with
// "AI返回格式错误". Never returns a verdict it could not read. It describes companies too.
class OpenAiJudge final : public Judge {
 public:
  Service kind() const override { return Service::OpenAi; }
  Judgement JudgePosting(const Input& input, const char* purpose, std::optional<int64_t> jobId) const override;
  std::string DescribeCompany(const std::string& question) const override;
  Setup DescribeSetup(std::string_view profile_token) const override;
};

}  // namespace judge
