// A point in time with the UTC offset it was taken in, RFC 3339 text, and Go-style durations.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace olvenk {

// A wall-clock instant with nanoseconds and the offset of the zone it was read in. The
// default value is the zero time, 0001-01-01T00:00:00Z, meaning "has not happened yet".
class Time {
 public:
  Time() = default;

  static Time FromUnix(std::int64_t sec, std::int32_t nsec = 0, std::int32_t offsetSeconds = 0);
  // Calendar fields in the given offset; month 1-12, day 1-31.
  static Time FromCivil(int year, int month, int day, int hour, int minute, int second, std::int32_t nsec,
                        std::int32_t offsetSeconds);

  bool IsZero() const { return sec_ == 0 && nsec_ == 0; }
  std::int64_t Unix() const { return sec_ - kUnixToInternal; }
  std::int32_t Nanosecond() const { return nsec_; }
  std::int32_t Offset() const { return off_; }
  // The same instant shown in another offset.
  Time In(std::int32_t offsetSeconds) const {
    Time t = *this;
    t.off_ = offsetSeconds;
    return t;
  }

  Time Add(std::chrono::nanoseconds d) const;
  std::chrono::nanoseconds Sub(const Time& other) const;
  bool Before(const Time& o) const { return instant() < o.instant(); }
  bool After(const Time& o) const { return instant() > o.instant(); }
  bool Equal(const Time& o) const { return instant() == o.instant(); }
  // Exact equality: same instant and same offset.
  bool operator==(const Time&) const = default;

  struct Civil {
    int year, month, day, hour, minute, second;
    std::int32_t nsec;
    int weekday;  // 0 = Sunday
  };
  Civil Fields() const;

  // RFC 3339 with fractional seconds only when non-zero (trailing zeros trimmed), "Z" for
  // offset zero, otherwise "+hh:mm". An offset that text cannot carry (24 hours or more, or
  // seconds) is written as the same instant in UTC.
  std::string RFC3339() const;
  // "2006-01-02"
  std::string Date() const;
  // Accepts what RFC3339() writes (any fraction length, "Z" or "±hh:mm"), with every field in
  // its range: the day within its month, offsets of hours 0-23 and minutes 0-59, second 60 for a
  // leap second. Whatever it accepts, RFC3339() writes as text that parses back equal.
  static Result<Time> Parse(std::string_view text);

 private:
  // Seconds between 0001-01-01 and 1970-01-01.
  static constexpr std::int64_t kUnixToInternal = 62135596800;
  std::pair<std::int64_t, std::int32_t> instant() const { return {sec_, nsec_}; }

  std::int64_t sec_ = 0;  // seconds since 0001-01-01T00:00:00Z
  std::int32_t nsec_ = 0;
  std::int32_t off_ = 0;
};

// Go's duration text: "0s", "2s", "1m4s", "1h0m0s", "1.5s", "250ms", "10µs".
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace olvenk
