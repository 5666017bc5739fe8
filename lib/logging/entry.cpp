/*
 * Builds a field from a double; NaN and infinities become text because JSON has no number form for
 * them.
 */
#include "logging/entry.hpp"

#include <cmath>

#include "logging/sprint.hpp"

namespace logging {

FieldValue::FieldValue(double number) : kind_(std::isfinite(number) ? Kind::Number : Kind::Text) {
  detail::AppendFloat(text_, number);
}

}  // namespace logging
