#include "controllers/controllers.hpp"
#include "controllers/envelope.hpp"
#include "dto/dto.hpp"
#include "json/record.hpp"
#include "service/json_obj_service.hpp"
#include "web/binding.hpp"

namespace controllers {

// A missing or unreadable profile throws; the recovery reply carries its text ("EOF").
void MyInfoController::GetMyInfo(web::Context& c) { ReturnSuccess(c, service::jsonObjServiceImpl{}.GetMyInfo()); }

void MyInfoController::SaveMyInfo(web::Context& c) {
  dto::MyInfo info;
  // The client shows the binding error itself, so it goes back instead of the fixed text.
  if (std::string err = web::BindJSON(c, info); !err.empty()) return ReturnFailure(c, err);
  models::JsonObj record;
  record.Key = service::kMyInfoKey;
  record.Data = json::ToJson(info);  // every key, absent ones empty: a save replaces the whole profile
  service::jsonObjServiceImpl{}.SaveJsonObj(std::move(record));
  ReturnSuccess(c, kNull);
}

}  // namespace controllers
