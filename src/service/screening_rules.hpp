#pragma once
// The tests of the screening rules, on the exact UTF-8 bytes: intake screens with them and
// the preview of proposed lists counts with them, so both always agree.
#include <string_view>

namespace service::screening {

inline bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// A company remark names the posting's company: equal names, no trimming or case folding.
inline bool SameCompany(std::string_view listed, std::string_view boss_name) { return listed == boss_name; }

// The recruiter was last active weeks, months or years ago.
inline bool StaleActivity(std::string_view boss_active_time) {
  return Contains(boss_active_time, "年") || Contains(boss_active_time, "月") || Contains(boss_active_time, "周");
}

// A company that hides its name ("某科技公司").
inline bool AnonymousCompany(std::string_view boss_name) { return Contains(boss_name, "某"); }

// An exclusion word hits a job name that contains it; the empty word hits nothing.
inline bool ExcludedBy(std::string_view job_name, std::string_view word) {
  return !word.empty() && Contains(job_name, word);
}

}  // namespace service::screening
