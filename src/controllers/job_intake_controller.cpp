#include "controllers/controllers.hpp"

#include <stdexcept>

namespace controllers {

void JobInfoController::AddAndUpdateFrequentAndAiMatch(web::Context&) { throw std::logic_error("not built yet"); }

}  // namespace controllers
