// The self-check: the findings, and one test request to the AI service on the user's word.
#include "controllers/controllers.hpp"
#include "controllers/envelope.hpp"
#include "selfcheck/selfcheck.hpp"

namespace controllers {

void SelfCheckController::Get(web::Context& c) { ReturnSuccess(c, selfcheck::Run()); }

void SelfCheckController::TestAi(web::Context& c) { ReturnSuccess(c, selfcheck::TestAi()); }

}  // namespace controllers
