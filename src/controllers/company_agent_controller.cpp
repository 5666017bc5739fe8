#include "controllers/controllers.hpp"

#include <stdexcept>

namespace controllers {

void CompanyRemarkController::GetCompanyInfoFromAgent(web::Context&) { throw std::logic_error("not built yet"); }

}  // namespace controllers
