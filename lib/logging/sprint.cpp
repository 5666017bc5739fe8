/*
 * Appends numbers to a caller's string as log text. Integers go straight through std::to_string,
 * while a double is first written in scientific form, whose digits and exponent are then laid out
 * again in plain notation when the exponent is moderate.
 */
#include "logging/sprint.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace logging::detail {

void AppendInteger(std::string& out, long long v) { out += std::to_string(v); }

void AppendUnsigned(std::string& out, unsigned long long v) { out += std::to_string(v); }

// The shortest digits that read back as `v`, shown in plain notation for exponents from -4
// to 5 and as d.ddde±XX outside (1e+06, 1.5e-05, 0.0001, 123456).
void AppendFloat(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "+Inf" : "-Inf";
    return;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  size_t e = sci.find('e');
  // The copy supplies the terminating null that to_chars does not write; atoi accepts the sign and
  // leading zero of "+05".
  int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
  if (exp < -4 || exp >= 6) {
    out += sci;
    return;
  }
  std::string_view mantissa = sci.substr(0, e);
  bool neg = mantissa.front() == '-';
  if (neg) mantissa.remove_prefix(1);
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  if (neg) out += '-';
  // 1.5e-03 leaves digits 15 and point -2, giving 0.0015; 1.25e+01 leaves 125 and point 2, giving
  // 12.5.
  int point = exp + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out += digits;
    // 1.2e+03 has digits 12 and point 4, so two zeros make 1200.
    out.append(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(point));
    out += '.';
    out += digits.substr(static_cast<size_t>(point));
  }
}

}  // namespace logging::detail
