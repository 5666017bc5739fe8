/*
 * Reads a time text against a layout already split into steps when the program was built. Parse
 * takes the steps in order, each consuming its part from the front of `rest`, then checks for
 * leftover text and lastly the day. TakeNumber and TakeFraction shorten the view they are given
 * only when they succeed. Fields are stored as they are read, so after an error `f` may be partly
 * filled.
 */
#include "timestamp/time_layout.hpp"

#include "calendar/calendar.hpp"

namespace timestamp {

namespace {

// Quotes a text for an error message; bytes outside printable ASCII as \xNN.
std::string Quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  // The unsigned type keeps bytes from 0x80 up positive, so that c >> 4 is a valid index into
  // kHex; a newline comes out as \x0a.
  for (unsigned char c : s) {
    if (c >= 0x80 || c < ' ') {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

std::string OutOfRange(std::string_view value, std::string_view what) {
  return "parsing time " + Quote(value) + ": " + std::string(what) + " out of range";
}

bool IsDigit(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// Two digits, or one or two when !fixed.
bool TakeNumber(std::string_view& s, bool fixed, int& out) {
  if (!IsDigit(s, 0)) return false;
  // With !fixed, "7:05" gives 7 and leaves ":05"; a fixed element refuses the single digit.
  if (!IsDigit(s, 1)) {
    if (fixed) return false;
    out = s[0] - '0';
    s.remove_prefix(1);
    return true;
  }
  out = (s[0] - '0') * 10 + (s[1] - '0');
  s.remove_prefix(2);
  return true;
}

// A fraction at the front of `s` (a point or comma, then digits): consumes it and keeps
// up to nine digits. False, consuming nothing, when there is none.
bool TakeFraction(std::string_view& s, int64_t& nanos) {
  if (s.size() < 2 || (s[0] != '.' && s[0] != ',') || !IsDigit(s, 1)) return false;
  size_t n = 1;
  while (IsDigit(s, n)) ++n;
  int64_t v = 0;
  // Nine rounds whatever the length, with zeros past the last digit: ".25" gives 250000000. Digits
  // after the ninth are dropped without rounding.
  for (size_t i = 1; i < 10; ++i) v = v * 10 + (i < n ? s[i] - '0' : 0);
  nanos = v;
  s.remove_prefix(n);
  return true;
}

}  // namespace

std::string TimeLayout::CannotParse(std::string_view value, std::string_view value_elem,
                                    std::string_view layout_elem) const {
  return "parsing time " + Quote(value) + " as " + Quote(text_) + ": cannot parse " + Quote(value_elem) + " as " +
         Quote(layout_elem);
}

std::string TimeLayout::Parse(std::string_view value, TimeFields& f) const {
  std::string_view rest = value;
  for (size_t i = 0; i < size_; ++i) {
    const Step& st = steps_[i];
    // Kept for the error text, which quotes the input from where the failing element began.
    const std::string_view hold = rest;
    bool ok = true;
    std::string_view range;
    switch (st.kind) {
      case Elem::Lit:
        if (!rest.starts_with(st.text)) return CannotParse(value, rest, st.text);
        rest.remove_prefix(st.text.size());
        // Goes straight to the next step, since a literal reports its own mismatch and has no
        // range to check.
        continue;
      case Elem::Year: {
        if (rest.size() < 4) {
          ok = false;
          break;
        }
        int64_t y = 0;
        for (size_t k = 0; k < 4 && ok; ++k) {
          if (!IsDigit(rest, k))
            ok = false;
          else
            y = y * 10 + (rest[k] - '0');
        }
        if (ok) {
          f.year = y;
          rest.remove_prefix(4);
        }
        break;
      }
      case Elem::Month:
        ok = TakeNumber(rest, true, f.month);
        if (ok && (f.month < 1 || f.month > 12)) range = "month";
        break;
      case Elem::Day:
        // No range check yet, because the last valid day depends on the year and month.
        ok = TakeNumber(rest, true, f.day);
        break;
      case Elem::Hour:
        ok = TakeNumber(rest, false, f.hour);
        if (ok && f.hour > 23) range = "hour";
        break;
      case Elem::Minute:
        ok = TakeNumber(rest, true, f.minute);
        if (ok && f.minute > 59) range = "minute";
        break;
      case Elem::Second:
        ok = TakeNumber(rest, true, f.second);
        if (ok && f.second > 59) {
          range = "second";
          break;
        }
        // When the next step is Frac, the fraction is left for that step to take.
        if (ok && !(i + 1 < size_ && steps_[i + 1].kind == Elem::Frac)) TakeFraction(rest, f.nanos);
        break;
      case Elem::Frac:
        // The result is ignored because the fraction is optional; without one, nanos keeps its
        // value.
        TakeFraction(rest, f.nanos);
        break;
      case Elem::Offset: {
        int hh = 0, mm = 0;
        if (rest.size() < 6 || rest[3] != ':' || (rest[0] != '+' && rest[0] != '-')) {
          ok = false;
          break;
        }
        // These are separate views, so `rest` stays whole until both numbers have passed their
        // checks.
        std::string_view h = rest.substr(1, 2), m = rest.substr(4, 2);
        if (!TakeNumber(h, true, hh) || !TakeNumber(m, true, mm)) {
          ok = false;
          break;
        }
        // An offset the database form could not write back ("+99:99") is no offset.
        if (hh > 24) {
          range = "time zone offset hour";
          break;
        }
        if (mm > 59) {
          range = "time zone offset minute";
          break;
        }
        // The sign applies to hours and minutes together: "-05:30" gives (5 * 60 + 30) * 60 * -1 =
        // -19800 seconds.
        f.offset = (hh * 60 + mm) * 60 * (rest[0] == '-' ? -1 : 1);
        rest.remove_prefix(6);
        break;
      }
    }
    if (!range.empty()) return OutOfRange(value, range);
    if (!ok) return CannotParse(value, hold, st.text);
  }
  if (!rest.empty()) return "parsing time " + Quote(value) + ": extra text: " + Quote(rest);
  // The month is within 1..12 here, since a bad one has already returned and an unnamed one is 1.
  // Checking after the loop lets a layout name day, month and year in any order; 30 February is
  // refused here.
  if (f.day < 1 || f.day > calendar::DaysInMonth(f.year, f.month)) return OutOfRange(value, "day");
  return {};
}

}  // namespace timestamp
