#pragma once
// Why postings were screened: the reasons intake keeps beside each screened posting, what the
// dashboard reads of them, and proposed lists tried on the postings already collected.
#include <cstdint>
#include <string>
#include <vector>

#include "dto/dto.hpp"
#include "dto/screening.hpp"
#include "models/screening.hpp"

namespace service {

// The rules' names as stored.
inline constexpr const char* kRuleBlacklist = "blacklist";
inline constexpr const char* kRuleActivity = "activity";
inline constexpr const char* kRuleAnonymous = "anonymous";
inline constexpr const char* kRuleExclusion = "exclusion";
inline constexpr const char* kRuleInherited = "inherited";

// The reasons found for one posting before it is stored; the same rule and detail once.
class ScreeningReasons {
 public:
  void Add(std::string rule, std::string detail);
  bool empty() const { return hits_.empty(); }
  const std::vector<models::Screening>& hits() const { return hits_; }

 private:
  std::vector<models::Screening> hits_;
};

struct screeningServiceImpl {
  // Writes the reasons of the stored posting `jobId` (in the caller's transaction, if any),
  // stamped with `at`. Throws DbError like any write.
  void StoreReasons(int64_t jobId, const timestamp::Time& at, const ScreeningReasons& reasons);
  // Whether the posting has reasons: its delivered mark came from screening.
  bool HasReasons(int64_t jobId);
  // The reasons of each of the postings that has any, oldest first.
  dto::ScreeningsByJob GetByJobIds(const std::vector<int64_t>& ids);
  // One entry per local day of the last `days` days and rule with reasons, oldest day first.
  std::vector<dto::ScreeningDay> GetSummary(int64_t days);
  // The proposed lists tried on the postings collected in the last `days` days (today
  // included). Reads only.
  dto::ScreeningPreview Preview(const dto::ScreeningPreviewParam& proposed);
  // One page of the postings that have reasons, newest first, and how many there are.
  dto::JobInfoPage GetScreenedPage(const dto::ScreenedPageParam& page);
  // Removes the reasons of postings being deleted (in the caller's transaction).
  void DeleteByJobIds(const std::vector<int64_t>& ids);
};

}  // namespace service
