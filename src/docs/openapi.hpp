#pragma once
// The complete API document (OpenAPI 3.0), generated from the route table: every route with
// the description given where it is registered, and the schemas of the records it binds and
// answers with, wrapped in the reply envelope.
#include <string>

#include "json/schema.hpp"
#include "web/engine.hpp"

namespace docs {

// The document of every route of `engine`, compact JSON.
std::string OpenAPI(const web::Engine& engine);

// The schema of a JSON body bound into T (every key optional, null allowed).
template <class T>
json::SchemaFn Body() {
  return json::SchemaOf<T>(json::Direction::Read);
}
// The schema of a handler's result of type T, as the envelope's data.
template <class T>
json::SchemaFn Result() {
  return json::SchemaOf<T>(json::Direction::Written);
}
// Results of handlers that answer with fixed data: the empty text, and null.
json::SchemaFn EmptyText();
json::SchemaFn Null();

}  // namespace docs
