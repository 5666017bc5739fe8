#pragma once
// The one error type of the record layer: any SQLite failure (and any misuse the layer
// refuses, such as a delete without a condition) throws it with the engine's message.
// "No row" is not an error: First answers false and Find an empty list.
#include <stdexcept>
#include <string>

namespace orm {

class DbError : public std::runtime_error {
 public:
  explicit DbError(const std::string& what, int code = 0) : std::runtime_error(what), code_(code) {}
  // SQLite's result code; 0 for errors raised by the layer itself.
  int code() const { return code_; }

 private:
  int code_;
};

// Text of the "no row" outcome of First, as the statement trace shows it.
inline constexpr const char* kRecordNotFound = "record not found";

}  // namespace orm
