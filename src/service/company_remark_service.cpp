/*
 * Reads and writes the company remarks through dao::Db(), holding no state between calls. The full
 * list and the paged search filter on visible; the name lookup, the large-company list and the
 * count see hidden records too. Adding matches on company name inside a transaction, while
 * updating and deleting go by id.
 */
#include "service/company_remark_service.hpp"

#include "dao/dao.hpp"
#include "service/paging.hpp"

namespace service {

using models::CompanyRemark;

// Intake screens postings against this list, so a hidden record's Block flag marks none as
// delivered.
std::vector<CompanyRemark> companyRemarkServiceImpl::GetAllCompanyRemark() {
  return dao::Db().Where("visible = ?", true).Find<CompanyRemark>();
}

dto::CompanyRemarkPage companyRemarkServiceImpl::GetCompanyRemarkByPage(const dto::CompanyRemarkSearchParam& search) {
  orm::Query q = dao::Db().Model<CompanyRemark>();
  // % and _ typed by the user stay wildcards; the text is bound, never spliced.
  if (!search.CompanyName.empty()) q.Where("company_name like ?", "%" + search.CompanyName + "%");
  q.Where("visible = ?", true);
  // Copied before order, offset and limit are added: with 25 matches and a limit of 10, List holds
  // at most 10 while Total is 25.
  orm::Query counting = q;

  dto::CompanyRemarkPage out;
  q.Order("created_at desc").Offset(PageOffset(search.Page, search.Limit)).Limit(search.Limit);
  out.List = q.Find<CompanyRemark>();
  out.Total = counting.Count();
  return out;
}

int64_t companyRemarkServiceImpl::GetCount() { return dao::Db().Model<CompanyRemark>().Count(); }

CompanyRemark companyRemarkServiceImpl::GetByCompanyName(const std::string& name) {
  CompanyRemark record;
  dao::Db().Where("company_name = ?", name).First(record);
  return record;
}

std::vector<CompanyRemark> companyRemarkServiceImpl::GetBigCompany() {
  return dao::Db().Where("is_big_company = ?", true).Find<CompanyRemark>();
}

void companyRemarkServiceImpl::AddCompanyRemark(CompanyRemark& record) {
  auto& db = dao::Db();
  db.Transaction([&] {
    // Hidden records count as well, so adding a hidden name revives its row instead of inserting a
    // second.
    if (db.Model<CompanyRemark>().Where("company_name = ?", record.CompanyName).Count() == 0) {
      db.Create(record);
      return;
    }
    CompanyRemark stored;
    db.Where("company_name = ?", record.CompanyName).First(stored);
    // The name, the fetched information and the creation time belong to the stored record.
    stored.IsBigCompany = record.IsBigCompany;
    stored.Remark = record.Remark;
    stored.Block = record.Block;
    stored.Visible = true;
    db.Save(stored);
    record = stored;
  });
}

void companyRemarkServiceImpl::UpdateCompanyRemark(CompanyRemark& record) {
  auto& db = dao::Db();
  CompanyRemark stored;
  // Save writes every column, so the caller's CreatedAt must give way to the stored one.
  record.CreatedAt = db.Where("id = ?", record.Id).First(stored) ? stored.CreatedAt : timestamp::Time{};
  db.Save(record);
}

void companyRemarkServiceImpl::DeleteCompanyRemark(int64_t id) {
  dao::Db().Model<CompanyRemark>().Where("id = ?", id).Delete();
}

}  // namespace service
