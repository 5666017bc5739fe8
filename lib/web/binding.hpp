#pragma once
// Binding request parameters into described records.
//   BindJSON  - the body's first JSON value; a failure commits status 400 at once.
//   BindQuery - the query string by form keys (the record's JSON keys); first value counts.
//   QueryInt  - one query value as a signed decimal integer.
#include <boost/describe.hpp>
#include <boost/mp11.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "json/record.hpp"
#include "text/bool_word.hpp"
#include "web/context.hpp"
#include "web/query.hpp"

namespace web {

// Signed base-10 integer as strconv reads it (optional sign, digits only, in range).
std::optional<int64_t> ParseInteger(std::string_view s);

template <class T>
[[nodiscard]] std::string BindJSON(Context& c, T& out) {
  std::string err = json::BindBody(c.request.body, out);
  if (!err.empty()) c.CommitStatus(400);
  return err;
}

template <class T>
[[nodiscard]] std::string BindQuery(const Request& req, T& out) {
  auto pairs = ParseQuery(req.query);
  std::string error;
  boost::mp11::mp_for_each<json::Members<T>>([&](auto D) {
    if (!error.empty()) return;
    std::string key = json::FieldKey<T>(D.name);
    const std::string* value = nullptr;
    for (const auto& [k, v] : pairs)
      if (k == key) {
        value = &v;
        break;
      }
    if (!value) return;
    using F = std::remove_cvref_t<decltype(out.*D.pointer)>;
    auto& field = out.*D.pointer;
    if constexpr (std::is_same_v<F, std::string>) {
      field = *value;
    } else if constexpr (std::is_same_v<F, bool>) {
      if (value->empty()) {
        field = false;
      } else if (auto b = text::ParseBoolWord(*value)) {
        field = *b;
      } else {
        error = "strconv.ParseBool: parsing " + json::Quote(*value) + ": invalid syntax";
      }
    } else if constexpr (std::is_integral_v<F>) {
      if (value->empty()) {
        field = 0;
      } else if (auto i = ParseInteger(*value)) {
        field = static_cast<F>(*i);
      } else {
        error = "strconv.ParseInt: parsing " + json::Quote(*value) + ": invalid syntax";
      }
    } else {
      static_assert(sizeof(F) == 0, "query records hold texts, integers and booleans");
    }
  });
  return error;
}

inline std::optional<int64_t> QueryInt(const Context& c, std::string_view key) {
  auto v = c.Query(key);
  if (!v) return std::nullopt;
  return ParseInteger(*v);
}

}  // namespace web
