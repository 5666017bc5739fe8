#pragma once
// Timestamps for fixtures, made the way the service makes them from what clients send.
#include <stdexcept>
#include <string>

#include "timestamp/time.hpp"

namespace testing_support {

// A wall clock in the local zone, written as a client sends it ("2024-05-06 07:08:09", with
// an optional fraction).
inline timestamp::Time LocalTime(const std::string& text) {
  timestamp::Time t;
  if (std::string err = t.FromJson(json::Value(text)); !err.empty()) throw std::invalid_argument(err);
  return t;
}

// A time as the database hands it back: in the offset it was stored with.
inline timestamp::Time StoredTime(const std::string& text) {
  timestamp::Time t;
  if (std::string err = t.FromDb(orm::DbValue(text)); !err.empty() || t.IsZero())
    throw std::invalid_argument("not a stored time: " + text);
  return t;
}

}  // namespace testing_support
