/*
 * Turns C++ type names into schema names and marks schemas as accepting null.
 */
#include "json/schema.hpp"

namespace json {

std::string SchemaSet::DottedName(std::string_view qualified) {
  std::string out;
  for (size_t i = 0; i < qualified.size(); ++i) {
    if (qualified.substr(i, 2) == "::") {
      out += '.';
      // Skips the second colon: models::JobInfo becomes models.JobInfo.
      ++i;
    } else {
      out += qualified[i];
    }
  }
  return out;
}

Value Nullable(Value schema) {
  // Already nullable, as an optional's schema may be when reading; adding the key again would
  // duplicate it.
  if (const Value* n = schema.Find("nullable"); n && n->is_bool() && n->as_bool()) return schema;
  if (schema.Find("$ref")) return Object{{"nullable", true}, {"allOf", Array{std::move(schema)}}};
  if (schema.is_object() && schema.as_object().empty()) return schema;  // any value is null already
  schema.as_object().emplace_back("nullable", true);
  return schema;
}

}  // namespace json
