#pragma once
// Time: the one timestamp type of the stored records.
//
// A point in time with nanosecond precision plus the fixed offset from UTC (seconds east)
// it is expressed in. Times the service creates come from the local clock in the local
// zone; times read from the database keep the offset they were written with, so they
// show the same wall clock they were stored with.
//
// It has three forms:
//   JSON      "YYYY-MM-DD HH:MM:SS" (wall clock in its own offset, no fraction, no zone)
//   database  NULL for the zero time, else "YYYY-MM-DD HH:MM:SS[.fraction]+HH:MM"
//   display   the JSON form without quotes (String)
//
// The zero value is the instant 0001-01-01 00:00:00 UTC, whatever the offset.
// A Time is a plain value: no shared state, safe to copy between threads.
#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "calendar/calendar.hpp"
#include "json/schema.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "orm/column.hpp"

namespace timestamp {

class Time {
 public:
  static constexpr std::string_view kColumnType = "datetime";

  Time() = default;  // the zero time

  // The local clock, in the local zone's offset at that instant.
  static Time Now();
  // Makes Now() answer the instant of `at` until FreeClock(): for tests whose expected
  // dates are written out, so that they do not depend on the day they run.
  static void PinClock(const Time& at);
  static void FreeClock();

  bool IsZero() const { return sec_ == kZeroUnix && nsec_ == 0; }

  // Wall clock in the time's own offset.
  int Month() const;    // 1..12
  int Day() const;      // 1..31
  int Weekday() const;  // 0 = Sunday
  int OffsetSeconds() const { return offset_; }

  int64_t Unix() const { return sec_; }  // whole seconds since 1970-01-01 UTC
  std::chrono::nanoseconds Sub(const Time& earlier) const;

  // Calendar days in the local zone keeping the clock time ("6 days ago at this time"),
  // so a daylight-saving change in between does not shift the hour. A time in a fixed
  // offset (read from the database) stays in that offset.
  Time AddDays(int days) const;
  // Moves the instant; a local time takes the local offset of the new instant.
  Time AddSeconds(int64_t seconds) const;

  // "YYYY-MM-DD" of the wall clock.
  std::string DateText() const;
  // Display text: "YYYY-MM-DD HH:MM:SS".
  std::string String() const;
  // Database text ("" for the zero time); also what a condition on a datetime column is
  // compared against.
  std::string DbText() const;

  // JSON form, for the record hooks of the json layer.
  void ToJson(json::Writer& w) const;
  // Accepts only a JSON string "YYYY-MM-DD H:MM:SS" or "YYYY-MM-DD HH:MM:SS" with an
  // optional ".fraction"/",fraction", read as local time. On failure the time becomes zero
  // and the parse error is returned.
  [[nodiscard]] std::string FromJson(const json::Value& v);
  // The JSON form as a schema: a text that is never null; what is read may also carry a
  // one-digit hour and a fraction.
  static json::Value JsonSchema(json::Direction d);

  // Database form, for the column hooks of the orm layer.
  orm::DbValue ToDb() const;
  // NULL gives the zero time. Text is read in the stored forms (an unknown text gives the
  // zero time without error); any other value is an error.
  [[nodiscard]] std::string FromDb(const orm::DbValue& v);

  // Same instant and same offset.
  friend bool operator==(const Time& a, const Time& b) {
    return a.sec_ == b.sec_ && a.nsec_ == b.nsec_ && a.offset_ == b.offset_;
  }
  // Ordered by instant only; times equal as instants but in different offsets are
  // equivalent, not equal.
  friend std::weak_ordering operator<=>(const Time& a, const Time& b) {
    if (a.sec_ != b.sec_) return a.sec_ <=> b.sec_;
    return a.nsec_ <=> b.nsec_;
  }

 private:
  // 0001-01-01 00:00:00 UTC in seconds since the Unix epoch.
  static constexpr int64_t kZeroUnix = -62135596800;

  Time(int64_t sec, int32_t nsec, int32_t offset, bool local)
      : sec_(sec), nsec_(nsec), offset_(offset), local_(local) {}

  // A wall clock in the local zone; out-of-range fields carry over (month 13 is January of
  // the next year, day 0 the last day of the month before). A wall clock that the local
  // zone skips or repeats takes one of the candidate offsets.
  static Time FromLocal(const calendar::CivilTime& wall, int64_t nanos);
  // A wall clock in a fixed offset (seconds east of UTC); fields carry over as above.
  static Time FromWallClock(const calendar::CivilTime& wall, int64_t nanos, int offset_seconds);
  // The wall clock in the time's own offset.
  calendar::CivilTime Civil() const;

  int64_t sec_ = kZeroUnix;  // seconds since 1970-01-01 00:00:00 UTC
  int32_t nsec_ = 0;         // 0..999'999'999
  int32_t offset_ = 0;       // seconds east of UTC
  bool local_ = false;       // follows the local zone (else a fixed offset)
};

}  // namespace timestamp
