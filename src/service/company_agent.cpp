// Company information from the company bot (or the OpenAI-compatible service when it
// judges postings), cached in the company's remark record.
#include "config/config.hpp"
#include "dao/dao.hpp"
#include "service/ai_settings.hpp"
#include "service/company_remark_service.hpp"
#include "service/coze.hpp"
#include "service/openai.hpp"
#include "utils/time.hpp"

namespace service {

namespace {

// The answer of the service that judges postings; Dify has no company path, so Coze
// answers for it.
std::string AskAboutCompany(const std::string& question) {
  if (config::Conf.Jobmatchplatform != "openai") return ChatWithAgent(CompanyInfoSettings(), question).text;
  std::string answer;
  ChatWithOpenAI({CompanyPrompt(), question, false, "company", std::nullopt},
                 [&](const std::string& content) { answer = content; });
  return answer;
}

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
  record.Info = AskAboutCompany(question);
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
