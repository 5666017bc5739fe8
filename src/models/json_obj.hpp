#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "orm/schema.hpp"

namespace models {

// A JSON document stored as text under a key (the user profile lives under "myInfo").
struct JsonObj {
  int64_t Id = 0;
  std::string Key;
  std::string Data;

  static constexpr std::string_view kRecordName = "JsonObj";
};
BOOST_DESCRIBE_STRUCT(JsonObj, (), (Id, Key, Data))

}  // namespace models
