#pragma once
// The AI service that judges postings against the user's profile and describes companies:
// a Coze bot, a Dify workflow or an OpenAI-compatible chat service, one implementation each
// (coze.hpp, dify.hpp, openai.hpp). Which one is chosen once, from the configuration, at
// start-up; the services ask Current() for it.
#include <boost/describe.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "json/value.hpp"
#include "judge/replies.hpp"

namespace judge {

// What a posting is judged on: the user's profile and the posting's text.
struct Input {
  std::string BasicInfo;
  std::string LimitInfo;
  std::string JobInfo;
};
BOOST_DESCRIBE_STRUCT(Input, (), (BasicInfo, LimitInfo, JobInfo))

enum class Service { Coze, Dify, OpenAi };

// The service config.yml's jobmatchplatform selects: only the exact lower-case words "dify"
// and "openai" select Dify and the OpenAI-compatible service; anything else, empty
// included, is Coze.
Service ServiceFor(std::string_view platform);

// A posting's judgement: the verdict as it is stored, and the answer it was read from as
// the service gave it (the self-check reads that strictly whatever the service).
struct Judgement {
  Verdict verdict;
  json::Value answer;
};

class Judge {
 public:
  virtual ~Judge() = default;
  virtual Service kind() const = 0;
  // Judges one posting; the exchange is recorded under `purpose` ("jobmatch", or the
  // self-check's "selfcheck") and the posting's id when there is one. Failures are thrown.
  virtual Judgement JudgePosting(const Input& input, const char* purpose, std::optional<int64_t> jobId) const = 0;
  // What the service tells of a company; `question` is its name, with keywords after it
  // when there are any. Recorded under "company". Failures are thrown.
  virtual std::string DescribeCompany(const std::string& question) const = 0;
  // The failure text of a setting without which a batch is refused before it starts;
  // empty when none is missing.
  virtual std::string MissingBatchSetting() const { return {}; }

  // The service as the self-check shows it: how it is set up and, when a setting it needs is
  // missing, what the user should do (`fix`, empty when it can be used). `profile_token` is
  // the Coze token of the stored profile, empty when there is none.
  struct Setup {
    std::string detail;
    std::string fix;
  };
  virtual Setup DescribeSetup(std::string_view profile_token) const = 0;
  // True when the service's key is kept in the stored profile: without the database it
  // cannot be asked at all.
  virtual bool KeyInProfile() const { return false; }
};

// "已设置" or "未设置": whether a setting holds a value, without showing it.
const char* SetOrNot(std::string_view value);

// A judge of `service`.
std::shared_ptr<const Judge> Make(Service service);

// Makes the judge of `c`'s platform the one Current() gives. Start-up calls it once the
// configuration is read (app::Boot, the `--check` command).
void Choose(const config::Config& c);

// The chosen judge; Coze until Choose has run, as for a configuration without the key.
std::shared_ptr<const Judge> Current();

}  // namespace judge
