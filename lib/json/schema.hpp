#pragma once
// JSON Schemas (in the dialect of OpenAPI 3.0) derived from the same descriptions that drive
// a record's JSON form and its binding, so that a description of an API cannot drift from
// what the code writes and reads.
//
// A type has two schemas, one per direction:
//   Written - what WriteValue produces: every key of a record is present, no other key is,
//             and only std::optional may be null.
//   Read    - what BindValue accepts: every key may be absent, unknown keys are ignored, and
//             null leaves a field as it was (so every value may be null).
// Written records are collected once each in a SchemaSet and referred to by name; read
// records are given inline, since they differ from the written ones.
// A type with its own JSON form describes it with
//     static json::Value JsonSchema(json::Direction);
#include <boost/core/type_name.hpp>
#include <functional>
#include <string>
#include <type_traits>

#include "json/record.hpp"

namespace json {

enum class Direction { Written, Read };

template <class T>
concept HasOwnSchema = requires(Direction d) {
  { T::JsonSchema(d) } -> std::convertible_to<Value>;
};

// The written records met while describing types, each under its name.
class SchemaSet {
 public:
  // References read `ref_prefix` followed by the record's name.
  explicit SchemaSet(std::string ref_prefix) : prefix_(std::move(ref_prefix)) {}

  template <class T>
  Value Of(Direction d);

  // The records in the order they were first met, by name.
  const Object& records() const { return records_; }

  // A record's name: its qualified C++ name with "::" written as "." (models.JobInfo).
  template <class T>
  static std::string Name() {
    return DottedName(boost::core::type_name<T>());
  }
  static std::string DottedName(std::string_view qualified);

 private:
  template <class T>
  Value RecordSchema(Direction d);

  std::string prefix_;
  Object records_;
};

// A schema to be made once the set it joins is known; empty when there is none.
using SchemaFn = std::function<Value(SchemaSet&)>;

template <class T>
SchemaFn SchemaOf(Direction d) {
  return [d](SchemaSet& set) { return set.template Of<T>(d); };
}

// The schema with "nullable": true; a reference cannot carry siblings, so it is wrapped.
Value Nullable(Value schema);

template <class T>
Value SchemaSet::Of(Direction d) {
  Value s;
  if constexpr (HasOwnSchema<T>) {
    return T::JsonSchema(d);  // says itself whether it can be null
  } else if constexpr (HasOwnForm<T>) {
    static_assert(sizeof(T) == 0, "a type with its own JSON form must describe it with JsonSchema");
  } else if constexpr (std::is_same_v<T, Value>) {
    return Object{};  // any JSON value, null included
  } else if constexpr (is_optional<T>::value) {
    return Nullable(Of<typename T::value_type>(d));
  } else if constexpr (std::is_same_v<T, bool>) {
    s = Object{{"type", "boolean"}};
  } else if constexpr (std::is_integral_v<T>) {
    s = Object{{"type", "integer"}, {"format", sizeof(T) > 4 ? "int64" : "int32"}};
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    s = Object{{"type", "string"}};
  } else if constexpr (is_vector<T>::value) {
    s = Object{{"type", "array"}, {"items", Of<typename T::value_type>(d)}};
  } else {
    static_assert(Described<T>, "no JSON form for this type");
    s = RecordSchema<T>(d);
  }
  return d == Direction::Read ? Nullable(std::move(s)) : s;
}

template <class T>
Value SchemaSet::RecordSchema(Direction d) {
  auto properties = [&] {
    Object props;
    boost::mp11::mp_for_each<Members<T>>([&](auto D) {
      using F = std::remove_cvref_t<decltype(std::declval<T&>().*D.pointer)>;
      props.emplace_back(FieldKey<T>(D.name), Of<F>(d));
    });
    return props;
  };
  if (d == Direction::Read) return Object{{"type", "object"}, {"properties", properties()}};

  std::string name = Name<T>();
  Value ref = Object{{"$ref", prefix_ + name}};
  for (const auto& [n, schema] : records_)
    if (n == name) return ref;
  // Claimed before the fields are described, so that a record that holds itself ends.
  records_.emplace_back(name, Value());
  size_t at = records_.size() - 1;
  Array required;
  boost::mp11::mp_for_each<Members<T>>([&](auto D) { required.emplace_back(FieldKey<T>(D.name)); });
  Object schema{{"type", "object"}};
  if (!required.empty()) schema.emplace_back("required", std::move(required));  // never an empty list
  schema.emplace_back("properties", properties());
  schema.emplace_back("additionalProperties", false);
  records_[at].second = std::move(schema);
  return ref;
}

}  // namespace json
