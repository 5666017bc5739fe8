/*
 * Serves the company information request: name, keywords and force flag come from the query string
 * and go to the remark service unchanged, whose result becomes the reply's data.
 */
#include "controllers/controllers.hpp"
#include "controllers/envelope.hpp"
#include "controllers/params.hpp"
#include "service/company_remark_service.hpp"
#include "web/binding.hpp"

namespace controllers {

void CompanyRemarkController::GetCompanyInfoFromAgent(web::Context& c) {
  Params params;
  if (!web::BindQuery(c.request, params).empty()) return ReturnBadParameter(c);
  ReturnSuccess(c, service::companyRemarkServiceImpl{}.GetCompanyInfoFromAgent(params.CompanyName, params.Keywords,
                                                                                params.ForceQuery));
}

}  // namespace controllers
