#pragma once
// How the replies of an OpenAI-compatible chat completion are read.
#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "judge/replies.hpp"

namespace judge {

// choices[0].message.content; throws ReplyFormatError when it is not a text.
std::string CompletionContent(const json::Value& reply);
// usage.prompt_tokens, completion_tokens and total_tokens.
TokenUsage CompletionUsage(const json::Value& reply);
// The service's own words in an error reply: error.message, or error itself when it is a
// text; empty when there are none.
std::string ServiceErrorMessage(const json::Value& reply);
// How long a 429 asks to wait, from its Retry-After value: whole seconds, at most 60; 5
// when the header is absent or not a number of seconds.
int64_t RetryAfterSeconds(std::string_view header);

}  // namespace judge
