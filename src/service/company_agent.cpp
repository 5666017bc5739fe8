// Company information from the chosen judge (the company bot, or the OpenAI-compatible
// service when it judges postings), cached in the company's remark record.
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "dao/dao.hpp"
#include "judge/judge.hpp"
#include "service/ai_settings.hpp"
#include "service/company_remark_service.hpp"
#include "timestamp/time.hpp"

namespace service {

namespace {

// Company calls come straight from requests, outside the analysis pool: a burst of forced
// queries would otherwise hold as many exchanges, and replies, as it has requests. At most
// `at_once` run; the others wait, and go in the order they came.
class Turns {
 public:
  explicit Turns(uint64_t at_once) : at_once_(at_once) {}

  template <class F>
  auto Take(F&& work) {
    {
      std::unique_lock lock(mu_);
      const uint64_t ticket = next_++;
      turn_.wait(lock, [&] { return ticket < done_ + at_once_; });
    }
    struct Leave {
      Turns& turns;
      ~Leave() {
        std::lock_guard lock(turns.mu_);
        ++turns.done_;
        turns.turn_.notify_all();
      }
    } leave{*this};
    return work();
  }

 private:
  const uint64_t at_once_;
  std::mutex mu_;
  std::condition_variable turn_;
  uint64_t next_ = 0;  // tickets handed out
  uint64_t done_ = 0;  // calls ended
};

// The answer of the service that judges postings (Dify's judge asks the Coze company bot).
std::string AskAboutCompany(const std::string& question) {
  static Turns turns(kCompanyCallsAtOnce);
  return turns.Take([&] { return judge::Current()->DescribeCompany(question); });
}

// Writes only the information columns, so the user's flags and remark edited meanwhile survive.
void StoreInfo(models::CompanyRemark& record) {
  dao::Db().Model(record).Updates({{"info", record.Info}, {"info_date", record.InfoDate}});
}

}  // namespace

models::CompanyRemark companyRemarkServiceImpl::GetCompanyInfoFromAgent(const std::string& companyName,
                                                                        const std::string& keywords, bool forceQuery) {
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
  record.InfoDate = timestamp::Time::Now();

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
