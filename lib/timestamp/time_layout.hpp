#pragma once
// TimeLayout: reads a time text written in one fixed layout.
//
// A layout is written as the reference time 2006-01-02 15:04:05 would be shown in it:
//   "2006" the year (four digits)     "01" the month      "02" the day
//   "15" the hour (one or two digits)  "04" the minute     "05" the second
//   ".999999999" an optional fraction of a second (a point or comma, then digits)
//   "-07:00" the offset from UTC as a sign, hours, a colon and minutes
// Anything else must appear as written. A fraction right after the seconds is read even
// where the layout has none. The error texts are worded as the clients' and tools' usual
// time parser words them ("parsing time ... as ...: cannot parse ... as ...").
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace timestamp {

// What a layout read; what it does not name keeps its default (midnight of 1 January of
// year 1, no offset).
struct TimeFields {
  int64_t year = 1;
  int month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int64_t nanos = 0;
  std::optional<int> offset;  // seconds east of UTC
};

// Layouts are fixed when the program is built.
class TimeLayout {
 public:
  consteval explicit TimeLayout(std::string_view text) : text_(text) {
    while (!text.empty()) {
      Elem kind = Elem::Lit;
      std::string_view name;
      for (const Step& e : kElems) {
        if (text.starts_with(e.text)) {
          kind = e.kind;
          name = e.text;
          break;
        }
      }
      if (kind == Elem::Lit) {
        // A literal runs up to the next element.
        size_t n = 1;
        while (n < text.size() && !StartsWithElem(text.substr(n))) ++n;
        name = text.substr(0, n);
      }
      if (size_ == steps_.size()) throw "time layout with too many elements";
      steps_[size_++] = {kind, name};
      text.remove_prefix(name.size());
    }
  }

  // Reads the whole of `value` into `out`: the error text, empty when it was read.
  [[nodiscard]] std::string Parse(std::string_view value, TimeFields& out) const;

 private:
  enum class Elem { Lit, Year, Month, Day, Hour, Minute, Second, Frac, Offset };
  struct Step {
    Elem kind = Elem::Lit;
    std::string_view text;  // the literal, or the element as the layout writes it
  };
  static constexpr Step kElems[] = {{Elem::Year, "2006"},       {Elem::Month, "01"},     {Elem::Day, "02"},
                                    {Elem::Hour, "15"},         {Elem::Minute, "04"},    {Elem::Second, "05"},
                                    {Elem::Frac, ".999999999"}, {Elem::Offset, "-07:00"}};

  static constexpr bool StartsWithElem(std::string_view s) {
    for (const Step& e : kElems)
      if (s.starts_with(e.text)) return true;
    return false;
  }

  std::string CannotParse(std::string_view value, std::string_view value_elem, std::string_view layout_elem) const;

  std::string_view text_;
  std::array<Step, 16> steps_{};
  size_t size_ = 0;
};

}  // namespace timestamp
