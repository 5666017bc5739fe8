#pragma once
// JSON documents kept under text keys; the user's profile is the one under "myInfo".
#include <string>

#include "dto/dto.hpp"
#include "json/parse.hpp"
#include "json/value.hpp"
#include "models/json_obj.hpp"

namespace service {

inline constexpr const char* kMyInfoKey = "myInfo";

struct jsonObjServiceImpl {
  // The document of that key as parsed: the parse error is "EOF" when none is stored.
  json::ParseResult ReadJsonObj(const std::string& key);
  // The parsed document of that key; throws std::runtime_error with the parse error.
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
