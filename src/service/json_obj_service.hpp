#pragma once
// JSON documents kept under text keys; the user's profile is the one under "myInfo".
#include <string>

#include "dto/dto.hpp"
#include "json/value.hpp"
#include "models/json_obj.hpp"

namespace service {

inline constexpr const char* kMyInfoKey = "myInfo";

struct jsonObjServiceImpl {
  // The parsed document of that key; throws std::runtime_error with the parse error
  // ("EOF" when no document is stored).
  json::Value GetJsonObj(const std::string& key);
  // The profile read leniently field by field; throws when none is stored or it is not JSON.
  dto::MyInfo GetMyInfo();
  // Replaces the data of the key's row, or inserts the first one, in one transaction.
  void SaveJsonObj(models::JsonObj record);
};

// The profile's fields from a parsed document, each read by itself; any other shape
// gives that field's default.
dto::MyInfo ReadMyInfo(const json::Value& doc);

}  // namespace service
