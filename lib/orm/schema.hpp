#pragma once
// How a described record maps to a table: its name, its columns in field order, and the
// conversion of each field to and from an SQLite value.
//
// A record is a struct described with BOOST_DESCRIBE_STRUCT that names itself:
//     static constexpr std::string_view kRecordName = "JobInfo";   // table job_infos
// A field of type std::optional<F> is the column of F that may hold NULL (nullopt).
// Field `Id` (an integer) is the primary key. Fields `CreatedAt` and `UpdatedAt` of a
// timestamp type (a custom column with `static T Now()`) are stamped by the layer.
#include <boost/describe.hpp>
#include <boost/mp11.hpp>

#include <any>
#include <charconv>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "orm/column.hpp"
#include "orm/error.hpp"
#include "orm/naming.hpp"

namespace orm {

template <class T>
using Fields = boost::describe::describe_members<T, boost::describe::mod_public | boost::describe::mod_inherited>;

template <class T>
concept Record = boost::describe::has_describe_members<T>::value && requires {
  { T::kRecordName } -> std::convertible_to<std::string_view>;
};

// A custom column that can also say what time it is: stamped into CreatedAt/UpdatedAt.
template <class T>
concept Timestamp = CustomColumn<T> && requires {
  { T::Now() } -> std::convertible_to<T>;
};

template <class F>
struct IsOptional : std::false_type {};
template <class E>
struct IsOptional<std::optional<E>> : std::true_type {};

// ---- values ----

template <class F>
DbValue FieldToDb(const F& v) {
  if constexpr (IsOptional<F>::value) return v ? FieldToDb(*v) : DbValue();
  else if constexpr (CustomColumn<F>) return DbValue(v.ToDb());
  else if constexpr (std::is_same_v<F, bool>) return DbValue(int64_t{v ? 1 : 0});
  else if constexpr (std::is_integral_v<F>) return DbValue(static_cast<int64_t>(v));
  else {
    static_assert(std::is_same_v<F, std::string>, "no column form for this field type");
    return DbValue(v);
  }
}

// Zero value: 0, false, empty text, nullopt, or a custom value that is stored as NULL.
template <class F>
bool IsZero(const F& v) {
  if constexpr (IsOptional<F>::value) return !v.has_value();
  else if constexpr (requires { { v.IsZero() } -> std::convertible_to<bool>; }) return v.IsZero();
  else if constexpr (CustomColumn<F>) return std::holds_alternative<std::monostate>(DbValue(v.ToDb()));
  else if constexpr (std::is_same_v<F, std::string>) return v.empty();
  else return v == F{};
}

// Integer reading of any stored value, as SQLite converts it: NULL 0, text by its leading
// decimal number.
inline int64_t DbToInt(const DbValue& v) {
  if (auto* i = std::get_if<int64_t>(&v)) return *i;
  if (auto* d = std::get_if<double>(&v)) return static_cast<int64_t>(*d);
  if (auto* s = std::get_if<std::string>(&v)) {
    std::string_view t = *s;
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    int64_t n = 0;
    std::from_chars(t.data(), t.data() + t.size(), n);
    return n;
  }
  return 0;
}

// Reads a stored value into a field; NULL gives the zero value (nullopt for an optional
// field). Throws DbError when a
// custom column refuses the value.
template <class F>
void FieldFromDb(const DbValue& v, F& out) {
  if constexpr (IsOptional<F>::value) {
    if (std::holds_alternative<std::monostate>(v)) {
      out.reset();
      return;
    }
    typename F::value_type fresh{};
    FieldFromDb(v, fresh);
    out = std::move(fresh);
  } else if constexpr (CustomColumn<F>) {
    F fresh{};
    std::string err = fresh.FromDb(v);
    if (!err.empty()) throw DbError(err);
    out = std::move(fresh);
  } else if constexpr (std::is_same_v<F, bool>) {
    out = DbToInt(v) != 0 || (std::holds_alternative<double>(v) && std::get<double>(v) != 0);
  } else if constexpr (std::is_integral_v<F>) {
    out = static_cast<F>(DbToInt(v));
  } else {
    static_assert(std::is_same_v<F, std::string>, "no column form for this field type");
    if (auto* s = std::get_if<std::string>(&v)) out = *s;
    else if (auto* i = std::get_if<int64_t>(&v)) out = std::to_string(*i);
    else if (auto* d = std::get_if<double>(&v)) {
      char buf[32];
      auto r = std::to_chars(buf, buf + sizeof buf, *d);
      out.assign(buf, r.ptr);
    } else out.clear();
  }
}

// Any value a condition or an update may carry, as SQLite binds it.
template <class V>
DbValue ToDbValue(const V& v) {
  if constexpr (std::is_same_v<V, DbValue>) return v;
  else if constexpr (std::is_same_v<V, std::nullptr_t> || std::is_same_v<V, std::monostate>) return DbValue();
  else if constexpr (CustomColumn<V>) return DbValue(v.ToDb());
  else if constexpr (std::is_same_v<V, bool>) return DbValue(int64_t{v ? 1 : 0});
  else if constexpr (std::is_integral_v<V>) return DbValue(static_cast<int64_t>(v));
  else if constexpr (std::is_floating_point_v<V>) return DbValue(static_cast<double>(v));
  else if constexpr (std::is_convertible_v<const V&, std::string_view>)
    return DbValue(std::string(std::string_view(v)));
  else if constexpr (requires { v.has_value(); *v; })
    return v.has_value() ? ToDbValue(*v) : DbValue();
  else static_assert(sizeof(V) == 0, "no SQL value for this type");
}

// ---- columns ----

struct ColumnDef {
  std::string name;  // column name
  std::string type;  // declared SQLite type
};

template <class F>
std::string ColumnType(std::string_view field) {
  if constexpr (IsOptional<F>::value) return ColumnType<typename F::value_type>(field);
  else if constexpr (CustomColumn<F>) return std::string(std::string_view(F::kColumnType));
  else if constexpr (std::is_same_v<F, bool>) return "numeric";
  else if constexpr (std::is_integral_v<F>) return field == "Id" ? "integer PRIMARY KEY AUTOINCREMENT" : "integer";
  else {
    static_assert(std::is_same_v<F, std::string>, "no column form for this field type");
    return "text";
  }
}

template <Record T>
const std::string& TableOf() {
  static const std::string table = TableName(T::kRecordName);
  return table;
}

// Every column of T, in field order.
template <Record T>
const std::vector<ColumnDef>& Columns() {
  static const std::vector<ColumnDef> cols = [] {
    std::vector<ColumnDef> out;
    boost::mp11::mp_for_each<Fields<T>>([&](auto D) {
      using F = std::remove_cvref_t<decltype(std::declval<T&>().*D.pointer)>;
      out.push_back({SnakeCase(D.name), ColumnType<F>(D.name)});
    });
    return out;
  }();
  return cols;
}

// Calls fn(index, field name, field reference) for each field of `rec` in order.
template <class T, class Fn>
  requires Record<std::remove_const_t<T>>
void ForEachField(T& rec, Fn&& fn) {
  size_t i = 0;
  boost::mp11::mp_for_each<Fields<std::remove_const_t<T>>>([&](auto D) { fn(i++, std::string_view(D.name), rec.*D.pointer); });
}

template <Record T>
int64_t RecordId(const T& rec) {
  int64_t id = 0;
  ForEachField(rec, [&](size_t, std::string_view name, const auto& v) {
    using F = std::remove_cvref_t<decltype(v)>;
    if constexpr (std::is_integral_v<F> && !std::is_same_v<F, bool>)
      if (name == "Id") id = static_cast<int64_t>(v);
  });
  return id;
}

template <Record T>
void SetRecordId(T& rec, int64_t id) {
  ForEachField(rec, [&](size_t, std::string_view name, auto& v) {
    using F = std::remove_cvref_t<decltype(v)>;
    if constexpr (std::is_integral_v<F> && !std::is_same_v<F, bool>)
      if (name == "Id") v = static_cast<F>(id);
  });
}

// Sets the timestamp field `name` to now (only when zero, if asked); returns its stored
// form when the record has such a field.
template <Record T>
std::optional<DbValue> StampTime(T& rec, std::string_view name, bool only_if_zero) {
  std::optional<DbValue> stamped;
  ForEachField(rec, [&](size_t, std::string_view field, auto& v) {
    using F = std::remove_cvref_t<decltype(v)>;
    if constexpr (Timestamp<F>) {
      if (field != name) return;
      if (!only_if_zero || IsZero(v)) v = F::Now();
      stamped = FieldToDb(v);
    }
  });
  return stamped;
}

// Sets zero CreatedAt and UpdatedAt to now, from one reading of the clock, so a new row's
// two times are equal.
template <Record T>
void StampInsert(T& rec) {
  std::any now;
  ForEachField(rec, [&](size_t, std::string_view field, auto& v) {
    using F = std::remove_cvref_t<decltype(v)>;
    if constexpr (Timestamp<F>) {
      if ((field != "CreatedAt" && field != "UpdatedAt") || !IsZero(v)) return;
      if (!std::any_cast<F>(&now)) now = F(F::Now());
      v = *std::any_cast<F>(&now);
    }
  });
}

template <Record T>
bool HasTimestamp(std::string_view name) {
  bool found = false;
  boost::mp11::mp_for_each<Fields<T>>([&](auto D) {
    using F = std::remove_cvref_t<decltype(std::declval<T&>().*D.pointer)>;
    if constexpr (Timestamp<F>)
      if (std::string_view(D.name) == name) found = true;
  });
  return found;
}

// Reads rows of a result into records: result columns are matched to fields by name once,
// then each row fills a fresh record (unmatched fields stay zero).
template <Record T>
class RecordReader {
 public:
  template <class Row>
  T Read(const Row& row) {
    if (!mapped_) Map(row);
    T rec{};
    ForEachField(rec, [&](size_t i, std::string_view, auto& v) {
      if (slot_[i] >= 0) FieldFromDb(row.Get(slot_[i]), v);
    });
    return rec;
  }

 private:
  template <class Row>
  void Map(const Row& row) {
    const auto& cols = Columns<T>();
    slot_.assign(cols.size(), -1);
    for (int c = 0; c < row.size(); ++c)
      for (size_t f = 0; f < cols.size(); ++f)
        if (slot_[f] < 0 && cols[f].name == row.name(c)) slot_[f] = c;
    mapped_ = true;
  }
  bool mapped_ = false;
  std::vector<int> slot_;  // result column of each field, -1 when absent
};

}  // namespace orm
