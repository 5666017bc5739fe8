/*
 * Passes one posting to a judge and returns only the judgement's answer, leaving its verdict
 * unused and storing no result on the posting.
 */
#include "judge/coze.hpp"
#include "judge/dify.hpp"
#include "judge/openai.hpp"
#include "service/job_match_service.hpp"

namespace service {

json::Value JobMatchServiceImpl::JobMatch(const Input& input, std::optional<int64_t> jobId) {
  // The judge is looked up on each call; the methods below ignore that choice and construct a
  // fixed one.
  return judge::Current()->JudgePosting(input, purpose, jobId).answer;
}

json::Value JobMatchServiceImpl::JobMatchCoze(const Input& input, std::optional<int64_t> jobId) {
  return judge::CozeJudge{}.JudgePosting(input, purpose, jobId).answer;
}

json::Value JobMatchServiceImpl::JobMatchOpenAI(const Input& input, std::optional<int64_t> jobId) {
  return judge::OpenAiJudge{}.JudgePosting(input, purpose, jobId).answer;
}

json::Value JobMatchServiceImpl::JobMatchDify(const Input& input, std::optional<int64_t> jobId) {
  return judge::DifyJudge{}.JudgePosting(input, purpose, jobId).answer;
}

}  // namespace service
