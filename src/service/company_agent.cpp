// Company information from the company bot, cached in the company's remark record.
#include "dao/dao.hpp"
#include "service/company_remark_service.hpp"
#include "service/coze.hpp"
#include "utils/time.hpp"

namespace service {

namespace {

// Writes only the information columns, so the user's flags and remark edited meanwhile survive.
void StoreInfo(models::CompanyRemark& record) {
  dao::Db().Model(record).Updates({{"info", record.Info}, {"info_date", record.InfoDate}});
}

}  // namespace

models::CompanyRemark companyRemarkServiceImpl::GetCompanyInfoFromAgent(const std::string& companyName,
                                                                         const std::string& keywords,
                                                                         bool forceQuery) {
  models::CompanyRemark record = GetByCompanyName(companyName);
  if (record.Id == 0) {
    record = models::CompanyRemark{};
    record.CompanyName = companyName;
    record.Visible = false;
  }
  // An anonymised name ("某" means "a certain") is never sent to the bot.
  if (!forceQuery || companyName.find("某") != std::string::npos) return record;

  std::string question = keywords.empty() ? companyName : companyName + " " + keywords;
  AgentAnswer answer = ChatWithAgent(CompanyInfoSettings(), question);
  record.Info = answer.text;
  record.InfoDate = utils::Time::Now();

  if (record.Id != 0) {
    StoreInfo(record);
    return record;
  }
  // The name check and the insert are one transaction: one record per name.
  dao::Db().Transaction([&] {
    models::CompanyRemark existing = GetByCompanyName(companyName);
    if (existing.Id != 0) {
      // Added while the bot was being asked: keep that record, give it the information.
      existing.Info = record.Info;
      existing.InfoDate = record.InfoDate;
      StoreInfo(existing);
      record = existing;
      return;
    }
    dao::Db().Create(record);
  });
  return record;
}

}  // namespace service
