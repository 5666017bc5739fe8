#include "controllers/controllers.hpp"

#include <stdexcept>

namespace controllers {

void MyInfoController::GetMyInfo(web::Context&) { throw std::logic_error("not built yet"); }
void MyInfoController::SaveMyInfo(web::Context&) { throw std::logic_error("not built yet"); }

}  // namespace controllers
