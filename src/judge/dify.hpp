#pragma once
// The Dify workflow: one blocking run per posting, its text output the verdict. Dify has
// no company path, so the Coze company bot answers for it.
#include <boost/describe.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "judge/coze.hpp"
#include "judge/dify_replies.hpp"
#include "judge/judge.hpp"

namespace judge {

struct RequestBody {
  Input Inputs;
  std::string ResponseMode = "blocking";
  std::string User = "user-123";
  static std::string_view JsonKey(std::string_view f) { return f == "ResponseMode" ? "response_mode" : ""; }
};
BOOST_DESCRIBE_STRUCT(RequestBody, (), (Inputs, ResponseMode, User))

// Posts the run to config.yml's difyurl with its token as the whole Authorization value;
// one recorded call. The answer is the run's text output as it is, null when the reply has
// none, whatever the HTTP status says (the record tells an error reply or a failed run from
// a verdict). Throws std::runtime_error carrying the failure text.
json::Value RunWorkflow(const Input& input, const char* purpose, std::optional<int64_t> jobId);

// The workflow judges; its verdict is read leniently (ReadVerdict).
class DifyJudge final : public Judge {
 public:
  Service kind() const override { return Service::Dify; }
  Judgement JudgePosting(const Input& input, const char* purpose, std::optional<int64_t> jobId) const override;
  std::string DescribeCompany(const std::string& question) const override { return AskCompanyBot(question); }
  // A batch needs the workflow's address.
  std::string MissingBatchSetting() const override;
  Setup DescribeSetup(std::string_view profile_token) const override;
};

}  // namespace judge
