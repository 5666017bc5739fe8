#pragma once
// The user's notes and flags per company, and the company information cached beside them.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "dto/dto.hpp"
#include "models/company_remark.hpp"

namespace service {

struct companyRemarkServiceImpl {
  std::vector<models::CompanyRemark> GetAllCompanyRemark();
  dto::CompanyRemarkPage GetCompanyRemarkByPage(const dto::CompanyRemarkSearchParam& search);
  int64_t GetCount();
  // The first record of that name, visible or not; an empty record (id 0) when none.
  models::CompanyRemark GetByCompanyName(const std::string& name);
  std::vector<models::CompanyRemark> GetBigCompany();
  // Keeps one record per company name: an existing record takes the flags and remark
  // and becomes visible. Runs under addMu.
  void AddCompanyRemark(models::CompanyRemark& record);
  // Overwrites every column of the record's row (keeps its created_at), or inserts it.
  void UpdateCompanyRemark(models::CompanyRemark& record);
  void DeleteCompanyRemark(int64_t id);
  // The cached company information; asks the company bot when forceQuery is set.
  models::CompanyRemark GetCompanyInfoFromAgent(const std::string& companyName, const std::string& keywords,
                                                bool forceQuery);

  // Makes a name check and the insert that follows one step: one record per name.
  static std::mutex addMu;
};

}  // namespace service
