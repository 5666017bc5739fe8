#pragma once
// One description per record drives its JSON form and its binding from a request body.
//
// A record is a struct described with BOOST_DESCRIBE_STRUCT. Its fields are written in
// declared order under their keys: the field name with its first letter in lower case
// (TaskId -> taskId), unless the record declares
//     static std::string_view JsonKey(std::string_view field);   // "" keeps the rule
// Field types: bool, integers, std::string, std::vector, std::optional (nullopt <-> null),
// json::Value (any JSON), nested records, and types that provide their own form:
//     void ToJson(json::Writer&) const;
//     std::string FromJson(const json::Value&);   // error text, empty on success
#include <boost/describe.hpp>
#include <boost/mp11.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/parse.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "text/case.hpp"

namespace json {

template <class T>
concept Described = boost::describe::has_describe_members<T>::value;

template <class T>
concept HasOwnForm = requires(const T& c, T& m, Writer& w, const Value& v) {
  c.ToJson(w);
  { m.FromJson(v) } -> std::convertible_to<std::string>;
};

template <class T>
concept HasKeyRule = requires(std::string_view f) {
  { T::JsonKey(f) } -> std::convertible_to<std::string_view>;
};

template <class T>
struct is_vector : std::false_type {};
template <class E>
struct is_vector<std::vector<E>> : std::true_type {};
template <class T>
struct is_optional : std::false_type {};
template <class E>
struct is_optional<std::optional<E>> : std::true_type {};

// Lower-camel form of an upper-camel field name: CompanyName -> companyName.
std::string LowerFirst(std::string_view field);

template <class T>
std::string FieldKey(std::string_view field) {
  if constexpr (HasKeyRule<T>) {
    std::string_view k = T::JsonKey(field);
    if (!k.empty()) return std::string(k);
  }
  return LowerFirst(field);
}

// Every public member of a record, its bases' members included.
template <class T>
using Members = boost::describe::describe_members<T, boost::describe::mod_public | boost::describe::mod_inherited>;

// ---- writing ----

template <class T>
void WriteValue(Writer& w, const T& v);

template <class T>
void WriteRecord(Writer& w, const T& r) {
  w.BeginObject();
  boost::mp11::mp_for_each<Members<T>>([&](auto D) {
    w.Key(FieldKey<T>(D.name));
    WriteValue(w, r.*D.pointer);
  });
  w.EndObject();
}

template <class T>
void WriteValue(Writer& w, const T& v) {
  if constexpr (HasOwnForm<T>) {
    v.ToJson(w);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.Bool(v);
  } else if constexpr (std::is_integral_v<T>) {
    w.Int(static_cast<int64_t>(v));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    w.String(v);
  } else if constexpr (std::is_same_v<T, Value>) {
    w.Write(v);
  } else if constexpr (is_optional<T>::value) {
    if (v) WriteValue(w, *v); else w.Null();
  } else if constexpr (is_vector<T>::value) {
    w.BeginArray();
    for (const auto& e : v) WriteValue(w, e);
    w.EndArray();
  } else {
    static_assert(Described<T>, "no JSON form for this type");
    WriteRecord(w, v);
  }
}

template <class T>
std::string ToJson(const T& v) {
  std::string out;
  Writer w(out);
  WriteValue(w, v);
  return out;
}

// ---- binding ----

const char* KindName(const Value& v);
std::string TypeError(const Value& v, std::string_view where, std::string_view type);

// Binds `v` into `out`; returns the first error text, empty on success. As with a
// streaming decoder, a type error does not stop the walk: the other fields are still
// filled and the first error is reported.
template <class T>
[[nodiscard]] std::string BindValue(const Value& v, T& out, std::string_view where);

template <class T>
[[nodiscard]] std::string BindRecord(const Value& v, T& out, std::string_view where) {
  if (v.is_null()) return {};
  if (!v.is_object()) return TypeError(v, where, "object");
  std::string first;
  for (const auto& [key, member] : v.as_object()) {
    bool matched = false;
    auto try_field = [&](auto D, bool fold) {
      if (matched) return;
      std::string k = FieldKey<T>(D.name);
      bool same = fold ? text::EqualsFold(k, key) : k == key;
      if (!same) return;
      matched = true;
      std::string e = BindValue(member, out.*D.pointer, k);
      if (first.empty()) first = std::move(e);
    };
    boost::mp11::mp_for_each<Members<T>>([&](auto D) { try_field(D, false); });
    boost::mp11::mp_for_each<Members<T>>([&](auto D) { try_field(D, true); });
  }
  return first;
}

template <class T>
[[nodiscard]] std::string BindValue(const Value& v, T& out, std::string_view where) {
  if constexpr (HasOwnForm<T>) {
    return out.FromJson(v);
  } else if constexpr (std::is_same_v<T, Value>) {
    out = v;
    return {};
  } else if constexpr (is_optional<T>::value) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    if (!out) out.emplace();
    return BindValue(v, *out, where);
  } else {
    if (v.is_null()) return {};  // null leaves the field as it is
    if constexpr (std::is_same_v<T, bool>) {
      if (!v.is_bool()) return TypeError(v, where, "bool");
      out = v.as_bool();
      return {};
    } else if constexpr (std::is_integral_v<T>) {
      if (!v.is_number()) return TypeError(v, where, "int64");
      auto i = v.AsInt64();
      if (!i || *i < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
          *i > static_cast<int64_t>(std::numeric_limits<T>::max()))
        return "json: cannot unmarshal number " + v.number_text() + " into field " + std::string(where) +
               " of type int64";
      out = static_cast<T>(*i);
      return {};
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (!v.is_string()) return TypeError(v, where, "string");
      out = v.as_string();
      return {};
    } else if constexpr (is_vector<T>::value) {
      if (!v.is_array()) return TypeError(v, where, "array");
      std::string first;
      out.clear();
      out.resize(v.as_array().size());
      for (size_t i = 0; i < out.size(); ++i) {
        std::string e = BindValue(v.as_array()[i], out[i], where);
        if (first.empty()) first = std::move(e);
      }
      return first;
    } else {
      static_assert(Described<T>, "no JSON binding for this type");
      return BindRecord(v, out, where);
    }
  }
}

// Binds a whole request body: its first JSON value must be an object or null.
// Returns the error text, empty on success.
template <class T>
[[nodiscard]] std::string BindBody(std::string_view body, T& out) {
  ParseResult p = Parse(body);
  if (!p.ok()) return p.error;
  if (!p.value.is_object() && !p.value.is_null()) return TypeError(p.value, "", "object");
  return BindRecord(p.value, out, "");
}

}  // namespace json
