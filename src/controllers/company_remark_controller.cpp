/*
 * Keeps the user's company remarks: adding, listing, paging, changing, deleting and looking up by
 * name. Handlers that write bind a JSON body and answer with the empty text, while those that read
 * take at most a query string and return what the service finds.
 */
#include "controllers/controllers.hpp"
#include "controllers/envelope.hpp"
#include "controllers/params.hpp"
#include "dto/dto.hpp"
#include "models/company_remark.hpp"
#include "service/company_remark_service.hpp"
#include "web/binding.hpp"

namespace controllers {

void CompanyRemarkController::AddCompanyRemark(web::Context& c) {
  models::CompanyRemark record;
  if (!web::BindJSON(c, record).empty()) return ReturnBadParameter(c);
  // What the user adds is a remark of theirs, hence listed; hidden records only cache info.
  record.Visible = true;
  // Visible is set after the binding, so it overrides whatever the body bound.
  service::companyRemarkServiceImpl{}.AddCompanyRemark(record);
  ReturnSuccess(c, kEmptyText);
}

void CompanyRemarkController::GetAllCompanyRemark(web::Context& c) {
  ReturnSuccess(c, service::companyRemarkServiceImpl{}.GetAllCompanyRemark());
}

void CompanyRemarkController::GetCompanyRemarkByPage(web::Context& c) {
  dto::CompanyRemarkSearchParam search;
  if (!web::BindQuery(c.request, search).empty()) return ReturnBadParameter(c);
  ReturnSuccess(c, service::companyRemarkServiceImpl{}.GetCompanyRemarkByPage(search));
}

void CompanyRemarkController::UpdateCompanyRemark(web::Context& c) {
  models::CompanyRemark record;
  if (!web::BindJSON(c, record).empty()) return ReturnBadParameter(c);
  // Visible is not forced here, unlike in AddCompanyRemark.
  service::companyRemarkServiceImpl{}.UpdateCompanyRemark(record);
  ReturnSuccess(c, kEmptyText);
}

void CompanyRemarkController::DeleteCompanyRemark(web::Context& c) {
  DeleteParams params;
  if (!web::BindJSON(c, params).empty()) return ReturnBadParameter(c);
  service::companyRemarkServiceImpl{}.DeleteCompanyRemark(params.Id);
  ReturnSuccess(c, kEmptyText);
}

void CompanyRemarkController::GetCompanyByName(web::Context& c) {
  // A missing companyName is looked up as the empty name, not refused as a bad parameter.
  std::string name = c.Query("companyName").value_or("");
  ReturnSuccess(c, service::companyRemarkServiceImpl{}.GetByCompanyName(name));
}

}  // namespace controllers
