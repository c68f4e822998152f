/*
 * Checks writing and reading RFC 3339 times, moving between UTC and the local zone, and reading
 * the clock. A Time holds an instant as Unix seconds and nanoseconds, and beside it an offset that
 * affects how the instant is shown, not which instant it is. The tables therefore give one instant
 * under several offsets, and a round trip must keep both. Failures are compared by their full
 * message.
 */
#include "base/time.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"
#include <time.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace ostrivel::base {
namespace {

// The seconds are set even when they are 0, because a default Time is the start of year 1 and not
// the Unix epoch.
Time timeAt(std::int64_t unixSeconds, std::int32_t nanos = 0, std::int32_t offset = 0) {
  Time t;
  t.unixSeconds = unixSeconds;
  t.nanos = nanos;
  t.offsetSeconds = offset;
  return t;
}

TEST(TimeFormat, WritesRFC3339WithTrimmedFraction) {
  struct Case {
    Time t;
    const char* want;
  };
  // Trailing zeros of the fraction are dropped, so 120000000 nanoseconds print as ".12", while 1
  // nanosecond needs all nine digits. The offset is added before printing: 09:30:15 UTC with 7200
  // seconds shows as 11:30:15+02:00, and with -19800 seconds as 04:00:15-05:30.
  const Case cases[] = {
      {Time{}, "0001-01-01T00:00:00Z"},
      {timeAt(0), "1970-01-01T00:00:00Z"},
      {timeAt(-1), "1969-12-31T23:59:59Z"},
      {timeAt(1772357415, 123456789), "2026-03-01T09:30:15.123456789Z"},
      {timeAt(1772357415, 120000000), "2026-03-01T09:30:15.12Z"},
      {timeAt(1772357415, 1), "2026-03-01T09:30:15.000000001Z"},
      {timeAt(1709164800), "2024-02-29T00:00:00Z"},
      {timeAt(1772357415, 0, 7200), "2026-03-01T11:30:15+02:00"},
      {timeAt(1772357415, 500000000, -(5 * 3600 + 30 * 60)), "2026-03-01T04:00:15.5-05:30"},
      // Seconds of an offset are not shown.
      {timeAt(0, 0, 3600 + 59), "1970-01-01T01:00:59+01:00"},
      {timeAt(-62167219200), "0000-01-01T00:00:00Z"},
      {timeAt(253402300799, 999999999), "9999-12-31T23:59:59.999999999Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto got = formatRFC3339(c.t);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, c.want);
  }
}

TEST(TimeFormat, FailsOutsideYearsZeroTo9999) {
  // The range applies to the year as shown, after the offset is added. The first and last rows lie
  // one second outside the two extremes that the table above accepts.
  const Time cases[] = {
      timeAt(253402300800),           // 10000-01-01T00:00:00Z
      timeAt(253402297200, 0, 7200),  // 9999-12-31T23:00Z shown at +02:00 is in year 10000
      timeAt(-62167219201),           // -0001-12-31T23:59:59Z
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.unixSeconds);
    auto got = formatRFC3339(t);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "year outside of range [0,9999]");
  }
}

TEST(TimeParse, ReadsAndKeepsOffset) {
  struct Case {
    const char* text;
    std::int64_t unixSeconds;
    std::int32_t nanos;
    std::int32_t offset;
  };
  // Parsing takes the offset back out: 11:30:15+02:00 and 04:00:15-05:30 both give 1772357415, the
  // same instant as 09:30:15Z. A short fraction is scaled to nanoseconds, so ".5" becomes
  // 500000000. The year 2000 has a 29 February because it is divisible by 400.
  const Case cases[] = {
      {"0001-01-01T00:00:00Z", Time::kZeroUnixSeconds, 0, 0},
      {"2026-03-01T09:30:15.123456789Z", 1772357415, 123456789, 0},
      {"2026-03-01T09:30:15.5Z", 1772357415, 500000000, 0},
      {"2026-03-01T11:30:15+02:00", 1772357415, 0, 7200},
      {"2026-03-01T04:00:15-05:30", 1772357415, 0, -19800},
      {"2026-03-01T09:30:15-00:00", 1772357415, 0, 0},
      {"2000-02-29T00:00:00Z", 951782400, 0, 0},
      {"9999-12-31T23:59:59Z", 253402300799, 0, 0},
      {"0000-01-01T00:00:00Z", -62167219200, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parseRFC3339(c.text);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->unixSeconds, c.unixSeconds);
    EXPECT_EQ(got->nanos, c.nanos);
    EXPECT_EQ(got->offsetSeconds, c.offset);
  }
}

TEST(TimeParse, RoundTripsWhatItFormats) {
  // A text comes back unchanged when it already has the formatter's shape: no trailing zeros in
  // the fraction, and Z for a zero offset. "-00:00" would return as Z. The 1969 text covers a
  // fraction on an instant before the epoch.
  for (const char* text : {"2026-03-01T09:30:15.123456789Z", "2026-03-01T11:30:15+02:00",
                           "1969-07-20T20:17:40.1-04:00", "0001-01-01T00:00:00Z"}) {
    SCOPED_TRACE(text);
    auto t = parseRFC3339(text);
    ASSERT_TRUE(t) << t.error().message;
    auto again = formatRFC3339(*t);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, text);
  }
}

TEST(TimeParse, RejectsWithoutEchoingInput) {
  struct Case {
    const char* text;
    const char* want;
  };
  const char* syntax = "parsing time: not an RFC 3339 time";
  // Wrong digit counts, separators, letter case or a missing zone share one syntax message, while
  // a well-formed text with a number out of range names the field. The day limit depends on month
  // and year: 29 February fails in 2026 and also in 1900, a century year not divisible by 400.
  // Second 60 is refused, so a leap second cannot be read.
  const Case cases[] = {
      {"", syntax},
      {"2026-03-01", syntax},
      {"2026-03-01T09:30:15", syntax},  // no zone
      {"2026-03-01 09:30:15Z", syntax},
      {"2026-03-01t09:30:15Z", syntax},
      {"2026-03-01T09:30:15z", syntax},
      {"2026-3-01T09:30:15Z", syntax},
      {"2026-03-01T9:30:15Z", syntax},
      {"2026-03-01T09:30:15.Z", syntax},
      {"2026-03-01T09:30:15.1234567890Z", syntax},  // ten fraction digits
      {"2026-03-01T09:30:15,5Z", syntax},
      {"2026-03-01T09:30:15+0200", syntax},
      {"2026-03-01T09:30:15+02", syntax},
      {"2026-03-01T09:30:15Zjunk", syntax},
      {"+2026-03-01T09:30:15Z", syntax},
      {"2026-00-01T09:30:15Z", "parsing time: month out of range"},
      {"2026-13-01T09:30:15Z", "parsing time: month out of range"},
      {"2026-02-29T09:30:15Z", "parsing time: day out of range"},
      {"1900-02-29T09:30:15Z", "parsing time: day out of range"},
      {"2026-04-31T09:30:15Z", "parsing time: day out of range"},
      {"2026-04-00T09:30:15Z", "parsing time: day out of range"},
      {"2026-03-01T24:00:00Z", "parsing time: hour out of range"},
      {"2026-03-01T09:60:15Z", "parsing time: minute out of range"},
      {"2026-03-01T09:30:60Z", "parsing time: second out of range"},
      {"2026-03-01T09:30:15+24:00", "parsing time: timezone hour out of range"},
      {"2026-03-01T09:30:15+01:60", "parsing time: timezone minute out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parseRFC3339(c.text);
    ASSERT_FALSE(got);
    // Matching the whole message also shows that no part of the input is repeated in it.
    EXPECT_EQ(got.error().message, c.want);
  }
}


TEST(TimeZone, LocalZoneUsesTheOffsetAtThatInstant) {
  // A POSIX rule spells out the zone, so no zone database is needed. The sign counts westward, so
  // CET-1 is one hour ahead of UTC; CEST is two hours ahead, from the last Sunday of March to the
  // last Sunday of October.
  testing::ScopedTZ tz("CET-1CEST,M3.5.0,M10.5.0/3");
  const Time winter = inLocalZone(timeAt(1767225600));  // 2026-01-01T00:00:00Z
  const Time summer = inLocalZone(timeAt(1782864000));  // 2026-07-01T00:00:00Z
  EXPECT_EQ(winter.offsetSeconds, 3600);
  EXPECT_EQ(summer.offsetSeconds, 7200);
  // Changing the zone must leave the instant alone and touch just the offset.
  EXPECT_EQ(summer.unixSeconds, 1782864000);
  EXPECT_EQ(*formatRFC3339(summer), "2026-07-01T02:00:00+02:00");
  EXPECT_EQ(*formatRFC3339(inUTC(summer)), "2026-07-01T00:00:00Z");

  // civil() splits the time at its own offset, so the hour is 2, where UTC would give 0.
  const CivilTime c = civil(summer);
  EXPECT_EQ(c.year, 2026);
  EXPECT_EQ(c.month, 7);
  EXPECT_EQ(c.day, 1);
  EXPECT_EQ(c.hour, 2);
}

TEST(TimeZone, NowIsUTCAndCurrent) {
  // Readings before and after bracket the call, so the test needs no fixed expected time.
  const std::int64_t before = ::time(nullptr);
  const Time now = nowUTC();
  const std::int64_t after = ::time(nullptr);
  EXPECT_EQ(now.offsetSeconds, 0);
  EXPECT_GE(now.unixSeconds, before);
  EXPECT_LE(now.unixSeconds, after);
  // nanos is the part within one second, 0 to 999999999; a full second belongs in unixSeconds.
  EXPECT_GE(now.nanos, 0);
  EXPECT_LT(now.nanos, 1000000000);
}

}  // namespace
}  // namespace ostrivel::base
