/*
 * Reads the reply of one Dify run in independent passes over the same parsed value: the verdict
 * text, the token total and a failure text. Only parsing throws; absent members give null, nullopt
 * or an empty string.
 */
#include "judge/dify_replies.hpp"

namespace judge {

json::Value ParseDifyReply(std::string_view body) { return ParseOrThrow(body, "解析Dify响应失败: "); }

json::Value DifyVerdict(const json::Value& reply) {
  // An error reply simply has no text, which reads as no verdict.
  const json::Value* text = reply.At({"data", "outputs", "text"});
  return text ? *text : json::Value();
}

TokenUsage DifyUsage(const json::Value& reply) {
  return {std::nullopt, std::nullopt, CountAt(reply, {"data", "total_tokens"})};
}

std::string DifyFailure(int httpStatus, const json::Value& reply) {
  auto with = [](std::string text, const std::string& detail) { return detail.empty() ? text : text + ": " + detail; };
  if (httpStatus < 200 || httpStatus > 299)
    return with("Dify返回 " + std::to_string(httpStatus), TextAt(reply, {"message"}));
  const std::string run = TextAt(reply, {"data", "status"});
  // A 2xx reply without a run status counts as no failure, since there is nothing to report.
  if (run.empty() || run == "succeeded") return {};
  return with("Dify运行" + run, TextAt(reply, {"data", "error"}));
}

}  // namespace judge
