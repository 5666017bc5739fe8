#pragma once
// How the reply of a blocking Dify workflow run is read.
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "judge/replies.hpp"

namespace judge {

// The reply body; a body that is not JSON fails with "解析Dify响应失败: …".
json::Value ParseDifyReply(std::string_view body);
// The workflow's text output, taken as it is; null when the reply has none.
json::Value DifyVerdict(const json::Value& reply);
// The run's total tokens (in and out are not reported).
TokenUsage DifyUsage(const json::Value& reply);
// Why a reply is no verdict, for the record of calls: "Dify返回 <status>: <message>" for an
// HTTP error, "Dify运行<status>: <error>" for a run that did not succeed; empty otherwise.
std::string DifyFailure(int httpStatus, const json::Value& reply);

}  // namespace judge
