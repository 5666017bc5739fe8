#pragma once
// What the readers of every AI service's replies share: the failures they throw, the token
// counts, and the verdict with its two readings. Each reader can be tried on a reply alone;
// every one that can fail throws std::runtime_error carrying the failure text.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace judge {

// A reply the HTTP client dropped for its size (http_client::max_reply_bytes).
class ReplyTooLarge : public std::runtime_error {
 public:
  ReplyTooLarge() : std::runtime_error("AI服务返回内容过大") {}
};

// A reply without the form that was asked for. what() is the failure text; reason() says
// what was wrong, for the log.
class ReplyFormatError : public std::runtime_error {
 public:
  explicit ReplyFormatError(std::string reason) : std::runtime_error("AI返回格式错误"), reason_(std::move(reason)) {}
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

// Tokens a call used, as the service reported them; nullopt where it did not.
struct TokenUsage {
  std::optional<int64_t> in;
  std::optional<int64_t> out;
  std::optional<int64_t> total;
};

// The verdict columns of a posting.
struct Verdict {
  bool suggest = false;
  std::string suggestDesc;
  int64_t suggestMatch = 0;
};

// The verdict in an answer read leniently, as Coze's and Dify's are: only the literal true
// suggests; the match figure must be a plain base-10 integer. Anything else leaves the
// member's zero value.
Verdict ReadVerdict(const json::Value& v);

// The content without the Markdown fence (```json or ```) some models put around it.
std::string_view Unfenced(std::string_view content);

// The verdict in a content, read strictly: one JSON object whose suggest is a boolean,
// whose suggestDesc is a text that is not empty and whose suggestMatch is an integer from
// 0 to 100. Anything else throws ReplyFormatError, never a "no". The object read goes into
// `*object` when it is given.
Verdict StrictVerdict(std::string_view content, json::Value* object = nullptr);

// ---- the members of a reply, for the readers of each service ----

// Any reply body; a body that is not JSON fails with `failure` followed by the reason.
json::Value ParseOrThrow(std::string_view body, const char* failure);
// A text member; empty when absent or not a text.
std::string TextAt(const json::Value& v, std::initializer_list<std::string_view> path);
// An integer member: anything but a plain in-range integer reads as 0.
int64_t IntAt(const json::Value& v, std::initializer_list<std::string_view> path);
// A count the service may leave out: nullopt unless a plain in-range integer.
std::optional<int64_t> CountAt(const json::Value& v, std::initializer_list<std::string_view> path);
// Without the spaces, tabs and line ends at either end.
std::string_view Trim(std::string_view s);

}  // namespace judge
