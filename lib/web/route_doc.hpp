#pragma once
// What a route tells about itself, for a generated description of the API. It is given
// where the route is registered and read back through Engine::Routes(); requests never
// look at it.
#include <string>
#include <vector>

#include "json/schema.hpp"

namespace web {

// Members carry initializers so that a designated initializer may leave any of them out.
struct Parameter {
  std::string name{};
  std::string in = "query";  // "query", or "path" for a catch-all segment
  bool required = false;
  std::string description{};
  json::Value schema{};
};

struct RouteDoc {
  std::string summary{};
  std::string description{};
  std::vector<Parameter> parameters{};
  json::SchemaFn body{};    // the JSON body the handler binds; empty when it reads none
  json::SchemaFn result{};  // what the handler answers with, before the service wraps it
  // Content types of a reply that is not the service's JSON (a stream, static files);
  // empty for a JSON reply.
  std::vector<std::string> media{};
};

// One query value read as a signed decimal integer.
inline Parameter QueryInteger(std::string name, bool required, std::string description) {
  return {std::move(name), "query", required, std::move(description),
          json::Object{{"type", "integer"}, {"format", "int64"}}};
}

// The query parameters BindQuery fills in a record: one per field under its key, none
// required; texts, integers and booleans (written true or false). A field that starts with
// a value other than zero, false or empty states it as its default.
template <class T>
std::vector<Parameter> QueryRecord() {
  std::vector<Parameter> out;
  json::SchemaSet unused("");
  const T defaults{};
  boost::mp11::mp_for_each<json::Members<T>>([&](auto D) {
    using F = std::remove_cvref_t<decltype(std::declval<T&>().*D.pointer)>;
    static_assert(std::is_same_v<F, std::string> || std::is_integral_v<F>,
                  "query records hold texts, integers and booleans");
    // A query value is never null: the written form of the field is what may be sent.
    json::Value schema = unused.Of<F>(json::Direction::Written);
    const F& start = defaults.*D.pointer;
    if (start != F{}) {
      json::Value value;
      if constexpr (std::is_same_v<F, bool> || std::is_same_v<F, std::string>)
        value = start;
      else
        value = json::Value::Integer(start);
      schema.as_object().emplace_back("default", std::move(value));
    }
    out.push_back({json::FieldKey<T>(D.name), "query", false, "", std::move(schema)});
  });
  return out;
}

}  // namespace web
