// Reads of stored postings that the screening reasons and their preview need.
#include <string>

#include "dao/dao.hpp"
#include "service/job_info_service.hpp"

namespace service {

std::vector<models::JobInfo> jobInfoServiceImpl::GetByIds(const std::vector<int64_t>& ids) {
  if (ids.empty()) return {};
  return dao::Db().Where("id in (?)", ids).Find<models::JobInfo>();
}

void jobInfoServiceImpl::ForEachNameCreatedBetween(
    const std::string& from, const std::string& to,
    const std::function<void(std::string_view jobName, std::string_view bossName)>& visit) {
  // Two columns of a month of postings: answered from the index led by created_at, without
  // reading the rows (their descriptions are most of their size).
  auto text = [](const orm::DbValue& v) -> std::string_view {
    auto* s = std::get_if<std::string>(&v);
    return s ? std::string_view(*s) : std::string_view();
  };
  dao::Db().Run(
      "SELECT `job_name`,`boss_name` FROM `job_infos` WHERE `created_at` >= ? AND `created_at` < ? "
      "ORDER BY `created_at` DESC",
      {from, to},
      [&](const orm::Row& row) {
        const orm::DbValue job = row.Get(0);
        const orm::DbValue boss = row.Get(1);
        visit(text(job), text(boss));
      },
      orm::RunKind::kRead, std::source_location::current());
}

}  // namespace service
