/*
 * Holds a point in time as seconds and nanoseconds since 1970 plus an offset east of UTC, and
 * converts it to and from calendar fields, JSON and database values. Calendar fields come from
 * adding the offset to the seconds and running proleptic Gregorian day arithmetic; building a time
 * from fields goes the other way and lets out-of-range fields carry. A flag tells whether the
 * offset follows the local zone, in which case moving the time looks the offset up again, or is
 * fixed. Texts are read by one table-driven parser that walks a layout step by step and returns an
 * error text, empty on success.
 */
#include "utils/time.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <span>
#include <variant>

namespace utils {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kNanosPerSecond = 1'000'000'000;

// Rounds toward minus infinity where C++ division rounds toward zero, which puts times before 1970
// on the right day: floor_div(-1, 86400) is -1 and floor_mod(-1, 86400) is 86399, the last second
// of 1969-12-31.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
int64_t floor_mod(int64_t a, int64_t b) { return a - floor_div(a, b) * b; }

// Days since 1970-01-01 of a proleptic Gregorian date (any year, month 1..12).
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March so that the leap day comes last; January and February belong to
  // the year before.
  y -= m <= 2;
  // The calendar repeats every 400 years, or 146097 days. Flooring keeps yoe in 0..399 for
  // negative years too.
  const int64_t era = floor_div(y, 400);
  const int64_t yoe = y - era * 400;
  // Day of the year from March 1 as 0. The formula yields the uneven month lengths: April 1 gives
  // (153 * 1 + 2) / 5 = 31.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the distance from 0000-03-01 to 1970-01-01. For 1970-01-01 itself, era is 4 and doe
  // 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

struct Civil {
  int64_t year;
  int month, day;
};

// The inverse of days_from_civil, using the same eras and years that start in March.
Civil civil_from_days(int64_t z) {
  z += 719468;
  const int64_t era = floor_div(z, 146097);
  const int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing, so the last day of a cycle stays in its year: doe
  // 146096 becomes 145999, and 145999 / 365 is 399, not 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month counted from March as 0, so 10 and 11 are January and February, which move to the next
  // calendar year in the return below.
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2), m, d};
}

bool is_leap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// The month must be 1..12, as it indexes the table; parse_layout has checked it before calling.
int days_in_month(int month, int64_t year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

// Seconds of a wall clock counted as if it were UTC; out-of-range fields carry over.
struct WallSeconds {
  int64_t sec;
  int32_t nsec;
};

WallSeconds wall_seconds(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute,
                         int64_t second, int64_t nanos) {
  // Carries months into years: month 14 of 2023 is February 2024, and month 0 is December of the
  // year before.
  const int64_t m0 = month - 1;
  year += floor_div(m0, 12);
  // Starting at the first of the month and adding days lets day 0 or 32 run into the neighbouring
  // month, which AddDays relies on.
  const int64_t days = days_from_civil(year, floor_mod(m0, 12) + 1, 1) + day - 1;
  const int64_t sec = days * kSecondsPerDay + hour * 3600 + minute * 60 + second +
                      floor_div(nanos, kNanosPerSecond);
  // Nanoseconds always end up in 0..999999999; -1 becomes 999999999 with one second borrowed
  // above.
  return {sec, static_cast<int32_t>(floor_mod(nanos, kNanosPerSecond))};
}

// The local zone's offset (seconds east of UTC) at an instant. The only place that asks
// the C library about the local zone.
int local_offset_at(int64_t unix_seconds) {
  // Rebuilds the wall clock the library shows for an instant and subtracts the instant. Instant 0
  // shown as 08:00:00 on 1970-01-01 gives 28800.
  auto offset_of = [](int64_t s, int& out) {
    std::time_t t = static_cast<std::time_t>(s);
    // Fails where time_t is too narrow to hold the value.
    if (static_cast<int64_t>(t) != s) return false;
    std::tm tm{};
#ifdef _WIN32
    // The reentrant variants are used because plain localtime shares one static buffer. The two
    // differ in argument order and in how they report failure.
    if (localtime_s(&tm, &t) != 0) return false;
#else
    if (localtime_r(&t, &tm) == nullptr) return false;
#endif
    const int64_t wall = days_from_civil(int64_t{tm.tm_year} + 1900, tm.tm_mon + 1, tm.tm_mday) * kSecondsPerDay +
                         tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
    out = static_cast<int>(wall - s);
    return true;
  };
  int offset = 0;
  if (offset_of(unix_seconds, offset)) return offset;
  // Some C libraries only know 1970..3000: use the nearest instant they can convert.
  constexpr int64_t kLow = 2 * kSecondsPerDay, kHigh = 32503680000 - 2 * kSecondsPerDay;
  // Both limits keep two days of margin, so the local wall clock stays inside the range whatever
  // the zone.
  const int64_t clamped = unix_seconds < kLow ? kLow : kHigh;
  if (offset_of(clamped, offset)) return offset;
  // UTC when the library can convert neither instant.
  return 0;
}

// Pads with zeros to at least `width` digits; the sign is not counted, so -5 with width 2 gives
// "-05", and longer numbers are written in full.
void append_int(std::string& out, int64_t v, int width) {
  if (v < 0) {
    out += '-';
    v = -v;
  }
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  for (int n = static_cast<int>(end - buf); n < width; ++n) out += '0';
  out.append(buf, end);
}

// ---- parsing by layout ----
//
// A small reader for the fixed layouts we accept, with error texts in the wording of
// the clients' and tools' usual time parser ("parsing time ... as ...: cannot parse ...").

enum class Elem { Lit, Year, Month, Day, Hour, Minute, Second, Frac, Offset };

// A literal's text is matched against the input, while the other kinds are matched by kind and use
// their text in messages only.
struct Step {
  Elem kind;
  std::string_view text;  // the literal, or the element as shown in errors
};

constexpr Step Lit(std::string_view s) { return {Elem::Lit, s}; }
constexpr Step kYear{Elem::Year, "2006"};
constexpr Step kMonth{Elem::Month, "01"};
constexpr Step kDay{Elem::Day, "02"};
constexpr Step kHour{Elem::Hour, "15"};
constexpr Step kMinute{Elem::Minute, "04"};
constexpr Step kSecond{Elem::Second, "05"};
constexpr Step kFrac{Elem::Frac, ".999999999"};
constexpr Step kOffset{Elem::Offset, "-07:00"};

// The steps are a view, so the array behind them has to outlive the layout; the ones used here are
// constants at namespace scope.
struct Layout {
  std::string_view text;
  std::span<const Step> steps;
};

// An element the layout lacks keeps its default, so a bare date reads as midnight.
struct Fields {
  int64_t year = 1;
  int month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int64_t nsec = 0;
  bool has_offset = false;
  int offset = 0;
};

// Quotes a text for an error message; bytes outside printable ASCII as \xNN.
std::string quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  // The bytes are taken as unsigned so that those from 0x80 on compare correctly and both halves
  // index kHex within 0..15.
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

// `value_elem` is all the text left at the failing step, not just the bad element.
std::string cannot_parse(const Layout& layout, std::string_view value, std::string_view value_elem,
                         std::string_view layout_elem) {
  return "parsing time " + quote(value) + " as " + quote(layout.text) + ": cannot parse " + quote(value_elem) +
         " as " + quote(layout_elem);
}

std::string out_of_range(std::string_view value, std::string_view what) {
  return "parsing time " + quote(value) + ": " + std::string(what) + " out of range";
}

bool is_digit(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// Two digits, or one or two when !fixed.
bool get_num(std::string_view& s, bool fixed, int& out) {
  if (!is_digit(s, 0)) return false;
  // A lone digit passes only when !fixed: "7:" is a valid hour, but "5:" is refused as a minute. A
  // refusal consumes nothing.
  if (!is_digit(s, 1)) {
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
bool take_fraction(std::string_view& s, int64_t& nsec) {
  if (s.size() < 2 || (s[0] != '.' && s[0] != ',') || !is_digit(s, 1)) return false;
  size_t n = 1;
  while (is_digit(s, n)) ++n;
  int64_t v = 0;
  // Scales to nanoseconds by always making nine digits: ".5" gives 500000000, and digits after the
  // ninth are dropped without rounding.
  for (size_t i = 1; i < 10; ++i) v = v * 10 + (i < n ? s[i] - '0' : 0);
  nsec = v;
  s.remove_prefix(n);
  return true;
}

// Returns an empty text on success. On failure `f` may be partly filled, so callers must not use
// it.
std::string parse_layout(const Layout& layout, std::string_view value, Fields& f) {
  std::string_view rest = value;
  const auto& steps = layout.steps;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& st = steps[i];
    const std::string_view hold = rest;
    bool ok = true;
    std::string_view range;
    switch (st.kind) {
      case Elem::Lit:
        if (rest.substr(0, st.text.size()) != st.text) return cannot_parse(layout, value, rest, st.text);
        rest.remove_prefix(st.text.size());
        continue;
      case Elem::Year: {
        // Takes four digits and no more; in "12024-05-06" the year reads as 1202 and the next
        // literal fails at the 4.
        if (rest.size() < 4) {
          ok = false;
          break;
        }
        int64_t y = 0;
        for (size_t k = 0; k < 4 && ok; ++k) {
          if (!is_digit(rest, k)) ok = false;
          else y = y * 10 + (rest[k] - '0');
        }
        if (ok) {
          f.year = y;
          rest.remove_prefix(4);
        }
        break;
      }
      case Elem::Month:
        ok = get_num(rest, true, f.month);
        if (ok && (f.month < 1 || f.month > 12)) range = "month";
        break;
      case Elem::Day:
        // The day's range depends on month and year, so it is checked after the loop.
        ok = get_num(rest, true, f.day);
        break;
      case Elem::Hour:
        ok = get_num(rest, false, f.hour);
        if (ok && f.hour > 23) range = "hour";
        break;
      case Elem::Minute:
        ok = get_num(rest, true, f.minute);
        if (ok && f.minute > 59) range = "minute";
        break;
      case Elem::Second:
        ok = get_num(rest, true, f.second);
        // 60 is refused, so leap seconds cannot be read.
        if (ok && f.second > 59) {
          range = "second";
          break;
        }
        // A fraction right after the seconds is read even where the layout has none.
        if (ok && !(i + 1 < steps.size() && steps[i + 1].kind == Elem::Frac)) take_fraction(rest, f.nsec);
        break;
      case Elem::Frac:
        // The fraction is optional: the result is ignored, and nsec stays 0 without one.
        take_fraction(rest, f.nsec);
        break;
      case Elem::Offset: {
        int hh = 0, mm = 0;
        std::string_view h, m;
        // Needs the full "+08:00" form. "Z" is not understood here; FromDb strips it beforehand.
        if (rest.size() < 6 || rest[3] != ':' || (rest[0] != '+' && rest[0] != '-')) {
          ok = false;
          break;
        }
        h = rest.substr(1, 2);
        m = rest.substr(4, 2);
        if (!get_num(h, true, hh) || !get_num(m, true, mm)) {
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
        f.has_offset = true;
        // The sign applies to hours and minutes together: "-03:30" is -12600 seconds.
        f.offset = (hh * 60 + mm) * 60 * (rest[0] == '-' ? -1 : 1);
        rest.remove_prefix(6);
        break;
      }
    }
    if (!range.empty()) return out_of_range(value, range);
    if (!ok) return cannot_parse(layout, value, hold, st.text);
  }
  // A layout has to consume the whole text, which stops a short layout from accepting the front of
  // a longer text.
  if (!rest.empty()) return "parsing time " + quote(value) + ": extra text: " + quote(rest);
  // The month is known to be 1..12 by now. 2023-02-29 is refused, 2024-02-29 passes.
  if (f.day < 1 || f.day > days_in_month(f.month, f.year)) return out_of_range(value, "day");
  return {};
}

// The quotes are part of the layout because FromJson passes raw JSON text, so null or a number
// fails at the first literal.
constexpr Step kJsonSteps[] = {Lit("\""), kYear,   Lit("-"), kMonth,  Lit("-"), kDay,     Lit(" "),
                               kHour,     Lit(":"), kMinute, Lit(":"), kSecond, Lit("\"")};
constexpr Layout kJsonLayout{"\"2006-01-02 15:04:05\"", kJsonSteps};

// The stored forms, tried in this order.
constexpr Step kDb1[] = {kYear, Lit("-"), kMonth, Lit("-"), kDay, Lit(" "), kHour, Lit(":"), kMinute, Lit(":"), kSecond, kFrac, kOffset};
constexpr Step kDb2[] = {kYear, Lit("-"), kMonth, Lit("-"), kDay, Lit("T"), kHour, Lit(":"), kMinute, Lit(":"), kSecond, kFrac, kOffset};
constexpr Step kDb3[] = {kYear, Lit("-"), kMonth, Lit("-"), kDay, Lit(" "), kHour, Lit(":"), kMinute, Lit(":"), kSecond, kFrac};
constexpr Step kDb4[] = {kYear, Lit("-"), kMonth, Lit("-"), kDay, Lit("T"), kHour, Lit(":"), kMinute, Lit(":"), kSecond, kFrac};
constexpr Step kDb5[] = {kYear, Lit("-"), kMonth, Lit("-"), kDay, Lit(" "), kHour, Lit(":"), kMinute, Lit(":"), kSecond};
constexpr Step kDb6[] = {kYear, Lit("-"), kMonth, Lit("-"), kDay, Lit("T"), kHour, Lit(":"), kMinute, Lit(":"), kSecond};
constexpr Step kDb7[] = {kYear, Lit("-"), kMonth, Lit("-"), kDay, Lit(" "), kHour, Lit(":"), kMinute};
constexpr Step kDb8[] = {kYear, Lit("-"), kMonth, Lit("-"), kDay, Lit("T"), kHour, Lit(":"), kMinute};
constexpr Step kDb9[] = {kYear, Lit("-"), kMonth, Lit("-"), kDay};
// Only the first two layouts take an offset; a text with one leaves extra text in the others and
// falls through.
constexpr Layout kDbLayouts[] = {
    {"2006-01-02 15:04:05.999999999-07:00", kDb1},
    {"2006-01-02T15:04:05.999999999-07:00", kDb2},
    {"2006-01-02 15:04:05.999999999", kDb3},
    {"2006-01-02T15:04:05.999999999", kDb4},
    {"2006-01-02 15:04:05", kDb5},
    {"2006-01-02T15:04:05", kDb6},
    {"2006-01-02 15:04", kDb7},
    {"2006-01-02T15:04", kDb8},
    {"2006-01-02", kDb9},
};

// A real number as it is shown in messages: shortest digits that read back the same,
// exponent form below 1e-4 and from 1e6 on ("1.5", "100", "1e+06", "2.5e-05").
std::string real_text(double v) {
  // These have no exponent part, which the code below expects to find.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-Inf" : "+Inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, end - buf);  // like "-1.2345e+06"
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const size_t e = sci.find('e');
  // Significant digits without the point: "1.2345e+06" gives "12345" with exponent 6.
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exp = 0;
  std::string_view es = sci.substr(e + 1);
  // std::from_chars accepts a leading minus but no plus.
  if (es.front() == '+') es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), exp);
  if (exp < -4 || exp >= 6) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += exp < 0 ? "e-" : "e+";
    append_int(out, exp < 0 ? -exp : exp, 2);
    return out;
  }
  if (exp < 0) {
    out += "0.";
    // 0.00015 has digits "15" and exponent -4, so three zeros follow the point.
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
    return out;
  }
  // Digits before the point: 100 is "1" with exponent 2 and gets two zeros appended, while 123.5
  // is "1235" split after the third digit.
  const size_t int_len = static_cast<size_t>(exp) + 1;
  if (digits.size() <= int_len) {
    out += digits;
    out.append(int_len - digits.size(), '0');
  } else {
    out += digits.substr(0, int_len);
    out += '.';
    out += digits.substr(int_len);
  }
  return out;
}

}  // namespace

Time Time::Now() {
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  // Floored so the nanoseconds stay non-negative even with a clock set before 1970.
  return FromUnix(floor_div(since, kNanosPerSecond), floor_mod(since, kNanosPerSecond));
}

Time Time::FromUnix(int64_t seconds, int64_t nanos) {
  // `nanos` may be negative or exceed a second. The offset is looked up only after the carry, at
  // the final second.
  const int64_t sec = seconds + floor_div(nanos, kNanosPerSecond);
  return Time(sec, static_cast<int32_t>(floor_mod(nanos, kNanosPerSecond)), local_offset_at(sec), true);
}

Time Time::FromLocal(int year, int month, int day, int hour, int minute, int second, int64_t nanos) {
  const WallSeconds w = wall_seconds(year, month, day, hour, minute, second, nanos);
  // The offset in force at the instant this wall clock names; around a zone change the
  // first guess can be on the wrong side, so ask again at the corrected instant.
  const int guess = local_offset_at(w.sec);
  // Say the zone goes from UTC-5 to UTC-4 at 02:00. For 03:30 that day the guess is still -5
  // hours, which leads to 08:30 UTC; the offset there is -4 hours, so the result is 07:30 UTC, as
  // it should be.
  const int64_t sec = w.sec - local_offset_at(w.sec - guess);
  // Looked up once more so that the stored offset belongs to the final instant. On that same day
  // the skipped 02:30 becomes 06:30 UTC and shows as 01:30.
  return Time(sec, w.nsec, local_offset_at(sec), true);
}

Time Time::FromWallClock(int year, int month, int day, int hour, int minute, int second, int64_t nanos,
                         int offset_seconds) {
  const WallSeconds w = wall_seconds(year, month, day, hour, minute, second, nanos);
  // Not marked local, so later arithmetic keeps this offset instead of asking the zone.
  return Time(w.sec - offset_seconds, w.nsec, offset_seconds, false);
}

// Like the other fields, taken from the seconds shifted by the offset, so it shows the wall clock
// of the time's own offset.
int Time::Year() const { return static_cast<int>(civil_from_days(floor_div(sec_ + offset_, kSecondsPerDay)).year); }
int Time::Month() const { return civil_from_days(floor_div(sec_ + offset_, kSecondsPerDay)).month; }
int Time::Day() const { return civil_from_days(floor_div(sec_ + offset_, kSecondsPerDay)).day; }
int Time::Hour() const { return static_cast<int>(floor_mod(sec_ + offset_, kSecondsPerDay) / 3600); }
int Time::Minute() const { return static_cast<int>(floor_mod(sec_ + offset_, kSecondsPerDay) % 3600 / 60); }
int Time::Second() const { return static_cast<int>(floor_mod(sec_ + offset_, 60)); }
// 0 is Sunday. Day 0 gives 4, Thursday, and flooring keeps the result in 0..6 before 1970.
int Time::Weekday() const {
  // 1970-01-01 was a Thursday.
  return static_cast<int>(floor_mod(floor_div(sec_ + offset_, kSecondsPerDay) + 4, 7));
}

// Compares instants, so differing offsets do not matter. The nanosecond part may be negative and
// corrects the seconds. The distance has to fit the nanosecond count, about 292 years in 64 bits.
std::chrono::nanoseconds Time::Sub(const Time& earlier) const {
  return std::chrono::seconds(sec_ - earlier.sec_) + std::chrono::nanoseconds(nsec_ - earlier.nsec_);
}

// Moves by calendar days, not by 24 hours, so the clock time survives a zone change. The day may
// leave the month, and wall_seconds carries it: May 6 minus 6 days is day 0, April 30.
Time Time::AddDays(int days) const {
  const int64_t wall = sec_ + offset_;
  const Civil c = civil_from_days(floor_div(wall, kSecondsPerDay));
  const int64_t tod = floor_mod(wall, kSecondsPerDay);
  const int h = static_cast<int>(tod / 3600), mi = static_cast<int>(tod % 3600 / 60), s = static_cast<int>(tod % 60);
  if (local_) return FromLocal(static_cast<int>(c.year), c.month, c.day + days, h, mi, s, nsec_);
  return FromWallClock(static_cast<int>(c.year), c.month, c.day + days, h, mi, s, nsec_, offset_);
}

Time Time::Add(std::chrono::nanoseconds d) const {
  const int64_t n = d.count();
  // The floored remainder is never negative, so the sum stays below two seconds and carries at
  // most one. Adding -1 ns to a whole second gives the second before with 999999999.
  const int64_t total = nsec_ + floor_mod(n, kNanosPerSecond);
  const int64_t sec = sec_ + floor_div(n, kNanosPerSecond) + total / kNanosPerSecond;
  const int32_t nsec = static_cast<int32_t>(total % kNanosPerSecond);
  // A local time may have crossed a zone change and gets the offset of its new instant.
  return Time(sec, nsec, local_ ? local_offset_at(sec) : offset_, local_);
}

Time Time::AddSeconds(int64_t seconds) const {
  // Adds elapsed time, so unlike AddDays the clock time can shift across a zone change.
  const int64_t sec = sec_ + seconds;
  return Time(sec, nsec_, local_ ? local_offset_at(sec) : offset_, local_);
}

// The same instant with the local offset, so the date and hour may change.
Time Time::Local() const { return Time(sec_, nsec_, local_offset_at(sec_), true); }

std::string Time::DateText() const {
  const Civil c = civil_from_days(floor_div(sec_ + offset_, kSecondsPerDay));
  std::string out;
  // Four year digits make these texts sort in date order for years 0 to 9999.
  append_int(out, c.year, 4);
  out += '-';
  append_int(out, c.month, 2);
  out += '-';
  append_int(out, c.day, 2);
  return out;
}

// Leaves out the offset and the fraction; DbText appends both.
std::string Time::String() const {
  std::string out = DateText();
  const int64_t tod = floor_mod(sec_ + offset_, kSecondsPerDay);
  out += ' ';
  append_int(out, tod / 3600, 2);
  out += ':';
  append_int(out, tod % 3600 / 60, 2);
  out += ':';
  append_int(out, tod % 60, 2);
  return out;
}

std::string Time::DbText() const {
  if (IsZero()) return {};
  std::string out = String();
  if (nsec_ != 0) {
    std::string frac;
    // Padded to nine digits so leading zeros survive: 1200 becomes "000001200" and then "0000012".
    // Trimming stops in time because the value is not 0.
    append_int(frac, nsec_, 9);
    while (frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  // Whole minutes of the offset, as "+HH:MM" / "-HH:MM".
  int zone = offset_ / 60;
  // The sign is written first and the minutes made positive, so -12600 seconds comes out as
  // "-03:30".
  out += zone < 0 ? '-' : '+';
  if (zone < 0) zone = -zone;
  append_int(out, zone / 60, 2);
  out += ':';
  append_int(out, zone % 60, 2);
  return out;
}

// The offset is lost here; FromJson takes the same text as local wall clock time.
void Time::ToJson(json::Writer& w) const { w.String(String()); }

// Returns an empty text on success. On failure the old value is not kept but replaced by the zero
// time.
std::string Time::FromJson(const json::Value& v) {
  // Parsed as the raw JSON text, quotes included, so anything but a string fails.
  const std::string raw = v.is_string() ? json::Quote(v.as_string()) : json::ToString(v);
  Fields f;
  std::string err = parse_layout(kJsonLayout, raw, f);
  if (!err.empty()) {
    *this = Time();
    return err;
  }
  *this = FromLocal(static_cast<int>(f.year), f.month, f.day, f.hour, f.minute, f.second, f.nsec);
  return {};
}

json::Value Time::JsonSchema(json::Direction d) {
  // Reading is wider than writing, in step with the parser: a one-digit hour and a fraction are
  // accepted but never written.
  const bool read = d == json::Direction::Read;
  return json::Object{
      {"type", "string"},
      {"format", "yyyy-MM-dd HH:mm:ss"},
      {"pattern", read ? R"(^\d{4}-\d{2}-\d{2} \d{1,2}:\d{2}:\d{2}([.,]\d+)?$)"
                       : R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$)"},
      {"description", read ? "本地时间，不带时区；小时可为一位，可带小数秒；不接受 null 和空字符串"
                           : "本地时间，不带时区；从未设置时为 0001-01-01 00:00:00"},
      {"example", "2024-05-06 07:08:09"}};
}

orm::DbValue Time::ToDb() const {
  // The zero time is stored as null, which FromDb turns back into the zero time.
  if (IsZero()) return std::monostate{};
  return DbText();
}

std::string Time::FromDb(const orm::DbValue& v) {
  if (std::holds_alternative<std::monostate>(v)) {
    *this = Time();
    return {};
  }
  // Numbers are reported as errors, whereas an unreadable text is not.
  if (const auto* i = std::get_if<int64_t>(&v)) return "can not convert " + std::to_string(*i) + " to timestamp";
  if (const auto* d = std::get_if<double>(&v)) return "can not convert " + real_text(*d) + " to timestamp";
  std::string_view text = std::get<std::string>(v);
  // Without its "Z" the text has no offset and is read as UTC below.
  if (!text.empty() && text.back() == 'Z') text.remove_suffix(1);
  for (const Layout& layout : kDbLayouts) {
    // Fresh for each layout, so a failed attempt leaves no fields behind.
    Fields f;
    if (!parse_layout(layout, text, f).empty()) continue;
    // A text without an offset counts as UTC, not as local time. A stored offset is kept, so the
    // fields read back as they were written.
    const int offset = f.has_offset ? f.offset : 0;
    *this = FromWallClock(static_cast<int>(f.year), f.month, f.day, f.hour, f.minute, f.second, f.nsec, offset);
    return {};
  }
  // A text in none of the stored forms reads as the zero time.
  *this = Time();
  return {};
}

}  // namespace utils
