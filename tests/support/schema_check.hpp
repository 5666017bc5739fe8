/*
 * Walks a schema and a value together and reports the first mismatch as text, with an empty string
 * meaning a match. Check follows references, then applies enum, null, allOf and oneOf before it
 * branches on the type; objects go to CheckObject, which calls Check again for each declared
 * property. The path in `where` grows with each step down, so an error names the spot, such as
 * `$.jobs[0].name`. The checker holds no state but a reference to the document, which it needs to
 * resolve references.
 */
#pragma once
// Checks a JSON value against a schema of an OpenAPI 3.0 document, independently of the
// code that wrote the document. It reads only the keywords listed in Check and refuses any
// other, so a schema it does not understand can never pass a value.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <regex>
#include <string>
#include <string_view>

#include "json/parse.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace testing_support {

// Keeps a reference to the document rather than a copy, so the document must outlive the checker.
class SchemaCheck {
 public:
  // `document` resolves "$ref": "#/components/schemas/NAME".
  explicit SchemaCheck(const json::Value& document) : doc_(document) {}

  // The first mismatch as "where: what", empty when `value` matches `schema`.
  std::string Check(const json::Value& schema, const json::Value& value, const std::string& where = "$") const {
    if (!schema.is_object()) return where + ": schema is not an object";
    if (const json::Value* ref = schema.Find("$ref")) {
      // OpenAPI 3.0 ignores whatever stands beside a $ref, so a sibling keyword would look like a
      // constraint and have no effect; it is reported instead.
      if (schema.as_object().size() != 1) return where + ": $ref with siblings";
      const json::Value* target = Resolve(*ref);
      if (!target) return where + ": unresolved " + json::ToString(*ref);
      return Check(*target, value, where);
    }
    // Runs before any check of the value, so an unsupported keyword is reported even where the
    // value would match or is null.
    for (const auto& [key, v] : schema.as_object()) {
      static constexpr std::string_view kKnown[] = {"type",
                                                    "nullable",
                                                    "enum",
                                                    "format",
                                                    "pattern",
                                                    "properties",
                                                    "required",
                                                    "items",
                                                    "oneOf",
                                                    "allOf",
                                                    "additionalProperties",
                                                    "description",
                                                    "example",
                                                    "default"};
      if (std::find(std::begin(kKnown), std::end(kKnown), key) == std::end(kKnown))
        return where + ": unsupported keyword " + key;
    }
    // Options are compared by their serialized JSON, which covers every kind of value. This comes
    // before the null check, so a nullable schema with an enum accepts null only if the enum lists
    // it.
    if (const json::Value* e = schema.Find("enum")) {
      bool found = false;
      for (const auto& option : e->as_array()) found = found || json::ToString(option) == json::ToString(value);
      if (!found) return where + ": " + json::ToString(value) + " is not one of " + json::ToString(*e);
    }
    // Accepted before allOf, oneOf and type are looked at, so `nullable` on this schema is enough
    // whatever its members say about null.
    if (value.is_null() && Nullable(schema)) return {};
    // Each member sees the whole value on its own. A member with `additionalProperties: false`
    // therefore refuses keys that only its siblings declare.
    if (const json::Value* all = schema.Find("allOf"))
      for (const auto& s : all->as_array())
        if (std::string err = Check(s, value, where); !err.empty()) return err;
    // Exactly one member must match. The value 5 against an integer and a number schema matches
    // both, so `matched` is 2 and the check fails; the message also carries the errors of the
    // members that did not match.
    if (const json::Value* one = schema.Find("oneOf")) {
      int matched = 0;
      std::string errors;
      for (const auto& s : one->as_array()) {
        std::string err = Check(s, value, where);
        if (err.empty())
          ++matched;
        else
          errors += " [" + err + "]";
      }
      if (matched != 1) return where + ": matches " + std::to_string(matched) + " of oneOf" + errors;
    }
    const json::Value* type = schema.Find("type");
    // A schema built only from a reference's target, allOf, oneOf or enum has nothing left to
    // check here.
    if (!type) return {};
    if (value.is_null()) return where + ": null where " + type->as_string() + " is due";
    const std::string& t = type->as_string();
    if (t == "object") return CheckObject(schema, value, where);
    if (t == "array") {
      if (!value.is_array()) return where + ": not an array";
      const json::Value* items = schema.Find("items");
      // Reported even for an empty array, because the fault lies in the schema and not in the
      // value.
      if (!items) return where + ": array schema without items";
      for (size_t i = 0; i < value.as_array().size(); ++i)
        if (std::string err = Check(*items, value.as_array()[i], where + "[" + std::to_string(i) + "]"); !err.empty())
          return err;
      return {};
    }
    if (t == "string") {
      if (!value.is_string()) return where + ": not a string";
      // A search and not a full match, as JSON Schema defines it: a pattern without ^ and $ may
      // match anywhere in the string.
      if (const json::Value* p = schema.Find("pattern"))
        if (!std::regex_search(value.as_string(), std::regex(p->as_string())))
          return where + ": \"" + value.as_string() + "\" does not match " + p->as_string();
      return {};
    }
    if (t == "integer") {
      if (!value.is_number() || !json::ParseInt64(value.number_text())) return where + ": not an integer";
      const json::Value* f = schema.Find("format");
      // The text already fits an int64 here, so only the narrower range is left: 2147483647 passes
      // and 2147483648 does not.
      if (f && f->as_string() == "int32") {
        int64_t i = *json::ParseInt64(value.number_text());
        if (i < INT32_MIN || i > INT32_MAX) return where + ": beyond int32";
      }
      return {};
    }
    if (t == "number") return value.is_number() ? "" : where + ": not a number";
    if (t == "boolean") return value.is_bool() ? "" : where + ": not a boolean";
    return where + ": unknown type " + t;
  }

  // The schema at "#/components/schemas/NAME", or nullptr.
  const json::Value* Resolve(const json::Value& ref) const {
    // The rest after the prefix is taken as a single key: "#/components/schemas/Job" looks up
    // components, schemas, Job. References of any other form give nullptr, which Check reports as
    // unresolved.
    constexpr std::string_view kPrefix = "#/components/schemas/";
    if (!ref.is_string() || !ref.as_string().starts_with(kPrefix)) return nullptr;
    return doc_.At({"components", "schemas", std::string_view(ref.as_string()).substr(kPrefix.size())});
  }

 private:
  // A missing or non-boolean `nullable` counts as false.
  static bool Nullable(const json::Value& schema) {
    const json::Value* n = schema.Find("nullable");
    return n && n->is_bool() && n->as_bool();
  }

  std::string CheckObject(const json::Value& schema, const json::Value& value, const std::string& where) const {
    if (!value.is_object()) return where + ": not an object";
    const json::Value* props = schema.Find("properties");
    if (const json::Value* req = schema.Find("required"))
      for (const auto& k : req->as_array())
        if (!value.Find(k.as_string())) return where + ": missing key " + k.as_string();
    const json::Value* extra = schema.Find("additionalProperties");
    for (const auto& [k, v] : value.as_object()) {
      const json::Value* p = props ? props->Find(k) : nullptr;
      // A key that `properties` does not declare is refused only under a literal
      // `additionalProperties: false`.
      if (!p) {
        if (extra && extra->is_bool() && !extra->as_bool()) return where + ": undocumented key " + k;
        continue;
      }
      if (std::string err = Check(*p, v, where + "." + k); !err.empty()) return err;
    }
    return {};
  }

  const json::Value& doc_;
};

}  // namespace testing_support
