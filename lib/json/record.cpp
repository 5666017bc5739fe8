/*
 * Helpers for the record templates that do not depend on the record's type: the default key of a
 * field, and the error texts for a value of the wrong kind.
 */
#include "json/record.hpp"

namespace json {

std::string LowerFirst(std::string_view field) {
  std::string k(field);
  // Changes one ASCII letter only, so ID becomes iD.
  if (!k.empty() && k[0] >= 'A' && k[0] <= 'Z') k[0] = static_cast<char>(k[0] - 'A' + 'a');
  return k;
}

const char* KindName(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return "bool";
    case Value::Kind::Number: return "number";
    case Value::Kind::String: return "string";
    case Value::Kind::Array: return "array";
    case Value::Kind::Object: return "object";
  }
  return "value";
}

std::string TypeError(const Value& v, std::string_view where, std::string_view type) {
  std::string what = KindName(v);
  // Numbers are quoted as written, as in "number 1.5"; other kinds are named without their
  // content.
  if (v.is_number()) what += " " + v.number_text();
  if (where.empty()) return "json: cannot unmarshal " + what + " into value of type " + std::string(type);
  return "json: cannot unmarshal " + what + " into field " + std::string(where) + " of type " + std::string(type);
}

}  // namespace json
