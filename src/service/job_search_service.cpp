// The client's main list of postings: one page under optional filters, newest first, and
// the number of all postings that meet them.
#include <cstdint>
#include <string>
#include <vector>

#include "dao/dao.hpp"
#include "service/company_remark_service.hpp"
#include "service/job_info_service.hpp"
#include "service/paging.hpp"
#include "text/bool_word.hpp"

namespace service {

namespace {

// A flag word the client sends; a word that is not a boolean filters for false.
bool FlagValue(const std::string& word) { return text::ParseBoolWord(word).value_or(false); }

// Search texts keep % and _ as wildcards, as the client's search box promises.
std::string LikePattern(const std::string& text) { return "%" + text + "%"; }

}  // namespace

dto::JobInfoPage jobInfoServiceImpl::GetJobInfoPage(const dto::JobInfoSearchParam& search) {
  orm::Query list = dao::Db().Model<models::JobInfo>();
  orm::Query count = dao::Db().Table("job_infos");
  // The list and the count carry the same conditions in the same order.
  auto where = [&](const std::string& condition, const orm::Arg& value) {
    list.Where(condition, value);
    count.Where(condition, value);
  };

  if (!search.JobName.empty()) where("job_name like ?", LikePattern(search.JobName));
  if (!search.Delivered.empty()) where("delivered = ?", FlagValue(search.Delivered));
  if (!search.Suggest.empty()) where("suggest = ?", FlagValue(search.Suggest));
  if (search.SuggestMatch != 0) where("suggest_match > ?", search.SuggestMatch);
  if (!search.IsBigCompany.empty()) {
    companyRemarkServiceImpl remarks;
    // Without any company remark nothing is known about company size: no filter.
    if (remarks.GetCount() > 0) {
      std::vector<std::string> names;
      for (const auto& r : remarks.GetBigCompany()) names.push_back(r.CompanyName);
      if (FlagValue(search.IsBigCompany)) {
        // No company flagged large: no posting is of a large company (the empty list
        // matches no row).
        where("boss_name IN (?)", names);
      } else if (!names.empty()) {
        where("boss_name NOT IN (?)", names);
      }
    }
  }
  if (!search.AiComplete.empty()) where("ai_complete = ?", FlagValue(search.AiComplete));
  if (!search.BossName.empty()) where("boss_name like ?", LikePattern(search.BossName));
  if (!search.BossActiveTime.empty()) where("boss_active_time like ?", LikePattern(search.BossActiveTime));
  if (search.Frequent != 0) where("frequent < ?", search.Frequent);
  // Dates compare as text with the stored form, so a bare day sorts before that day's times.
  if (!search.DateFrom.empty()) where("created_at > ?", search.DateFrom);
  if (!search.DateTo.empty()) where("created_at < ?", search.DateTo);

  dto::JobInfoPage page;
  page.Total = count.Count();
  list.Order("created_at desc");
  // Page 0, 1 or below is the first page; without a limit nothing is skipped.
  list.Offset(PageOffset(search.Page, search.Limit));
  list.Limit(search.Limit);
  page.List = list.Find<models::JobInfo>();
  return page;
}

}  // namespace service
