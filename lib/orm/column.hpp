#pragma once
// How a field's value travels to and from an SQLite column.
//
// Built-in field kinds: integers (column type "integer"), bool ("numeric", stored 1/0),
// std::string ("text"). A field of any other type provides its own column form:
//     static constexpr std::string_view kColumnType = "datetime";
//     orm::DbValue ToDb() const;                  // std::monostate for NULL
//     std::string FromDb(const orm::DbValue&);    // error text, empty on success; NULL must
//                                                 // leave the field at its zero value
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace orm {

// A value as SQLite holds it: NULL, integer, real or text.
using DbValue = std::variant<std::monostate, int64_t, double, std::string>;

template <class T>
concept CustomColumn = requires(const T& c, T& m, const DbValue& v) {
  { T::kColumnType } -> std::convertible_to<std::string_view>;
  { c.ToDb() } -> std::convertible_to<DbValue>;
  { m.FromDb(v) } -> std::convertible_to<std::string>;
};

}  // namespace orm
