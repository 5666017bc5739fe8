#pragma once
// The user's notes and flags per company, and the company information cached beside them.
#include <cstdint>
#include <string>
#include <vector>

#include "dto/dto.hpp"
#include "models/company_remark.hpp"

namespace service {

// Stateless; reads take no lock, single-statement writes take none either.
struct companyRemarkServiceImpl {
  // The visible records (the user's remarks), in table order.
  std::vector<models::CompanyRemark> GetAllCompanyRemark();
  // Visible records whose name contains the search text, newest first, one page of them,
  // and how many match in all. Page below 1 is the first page; a negative limit lists all.
  dto::CompanyRemarkPage GetCompanyRemarkByPage(const dto::CompanyRemarkSearchParam& search);
  // Every record, hidden ones included.
  int64_t GetCount();
  // The first record of that name, visible or not; an empty record (id 0) when none.
  models::CompanyRemark GetByCompanyName(const std::string& name);
  // Records flagged as large companies, visible or not.
  std::vector<models::CompanyRemark> GetBigCompany();
  // Keeps one record per company name: a new name is inserted with all its fields (the
  // record receives its id and timestamps); an existing record takes the flags and remark,
  // becomes visible and keeps its name, info, infoDate and createdAt (the record then
  // receives that stored state). The check and the write are one transaction.
  void AddCompanyRemark(models::CompanyRemark& record);
  // Overwrites every column of the record's row (keeps its created_at), or inserts it.
  void UpdateCompanyRemark(models::CompanyRemark& record);
  // An id no record has deletes nothing.
  void DeleteCompanyRemark(int64_t id);
  // The cached company information; asks the company bot when forceQuery is set.
  models::CompanyRemark GetCompanyInfoFromAgent(const std::string& companyName, const std::string& keywords,
                                                bool forceQuery);
};

}  // namespace service
