#include "controllers/controllers.hpp"

#include <stdexcept>

namespace controllers {

void CompanyRemarkController::AddCompanyRemark(web::Context&) { throw std::logic_error("not built yet"); }
void CompanyRemarkController::GetAllCompanyRemark(web::Context&) { throw std::logic_error("not built yet"); }
void CompanyRemarkController::GetCompanyRemarkByPage(web::Context&) { throw std::logic_error("not built yet"); }
void CompanyRemarkController::UpdateCompanyRemark(web::Context&) { throw std::logic_error("not built yet"); }
void CompanyRemarkController::DeleteCompanyRemark(web::Context&) { throw std::logic_error("not built yet"); }
void CompanyRemarkController::GetCompanyByName(web::Context&) { throw std::logic_error("not built yet"); }

}  // namespace controllers
