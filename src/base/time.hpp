#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace ostrivel::base {

// An instant with the UTC offset it is shown in. std::chrono cannot hold the
// zero time (year 1), so this is our own: seconds since the Unix epoch (negative
// before 1970), nanoseconds within the second, and the offset east of UTC.
struct Time {
  std::int64_t unixSeconds = kZeroUnixSeconds;
  std::int32_t nanos = 0;          // 0..999'999'999
  std::int32_t offsetSeconds = 0;  // 0 means UTC, written "Z"

  // 0001-01-01T00:00:00Z, the value of a time that was never set.
  static constexpr std::int64_t kZeroUnixSeconds = -62135596800;

  [[nodiscard]] bool isZero() const { return unixSeconds == kZeroUnixSeconds && nanos == 0; }

  // Instants compare by the moment they denote, not by their offset.
  friend bool operator==(const Time& a, const Time& b) {
    return a.unixSeconds == b.unixSeconds && a.nanos == b.nanos;
  }
  friend std::strong_ordering operator<=>(const Time& a, const Time& b) {
    if (auto c = a.unixSeconds <=> b.unixSeconds; c != 0) return c;
    return a.nanos <=> b.nanos;
  }
};

// The current instant in UTC (offset 0).
[[nodiscard]] Time nowUTC();

// `t` shown in the machine's local zone (the offset that TZ gives at that instant).
[[nodiscard]] Time inLocalZone(Time t);

// `t` shown in UTC.
[[nodiscard]] Time inUTC(Time t);

// RFC 3339 with up to nine fractional digits, trailing zeros (and then the
// point) dropped; "Z" for a zero offset, else "+hh:mm"/"-hh:mm". Fails for a
// year outside 0..9999 after applying the offset.
[[nodiscard]] Result<std::string> formatRFC3339(const Time& t);

// Parses an RFC 3339 text ("2026-03-01T09:30:15.123Z", "...+02:00"), keeping
// its offset. Fails with a message that does not echo the input.
[[nodiscard]] Result<Time> parseRFC3339(std::string_view text);

// Calendar fields of `t` in its own offset, for names such as time stamps.
struct CivilTime {
  int year, month, day, hour, minute, second;
};
[[nodiscard]] CivilTime civil(const Time& t);

// A duration the environment variable `name` sets as a positive number of
// milliseconds (a setting for tests, which cannot wait out the real limits);
// `otherwise` when it is unset or holds anything else.
[[nodiscard]] std::chrono::milliseconds millisecondsSetting(const char* name,
                                                            std::chrono::milliseconds otherwise);

}  // namespace ostrivel::base
