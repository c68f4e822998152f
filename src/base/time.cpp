/*
 * Converts between instants and RFC 3339 text with its own calendar arithmetic; only inLocalZone
 * asks the system for a zone. Formatting runs through civil, which shifts the seconds by the
 * offset, splits them into day and second of day, and hands the day to civilFromDays. Parsing goes
 * the other way: it checks layout, then ranges, then calls daysFromCivil and subtracts the offset.
 * Both day conversions count years from March.
 */
#include "base/time.hpp"

#include <time.h>

#include <charconv>
#include <cstdlib>

namespace ostrivel::base {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date (any year).
constexpr std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as months 10 and 11 of the year before, which puts the leap day
  // last. For 2000-02-29, y becomes 1999, era 4, yoe 399, doy 365 and doe 146096, the last day of
  // its 400-year era; the result is 11016.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Date {
  std::int64_t year;
  unsigned month, day;
};

constexpr Date civilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing. On the last day of an era, doe 146096 gives 146096 -
  // 100 + 4 - 1 = 145999, hence year 399; without the last term it would be 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

static_assert(daysFromCivil(1970, 1, 1) == 0);
static_assert(daysFromCivil(1, 1, 1) * kSecondsPerDay == Time::kZeroUnixSeconds);
static_assert(civilFromDays(-719162).year == 1);

constexpr bool isLeap(std::int64_t y) {
  return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

constexpr unsigned daysIn(std::int64_t year, unsigned month) {
  constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be 1 to 12, since it indexes the table; parseRFC3339 checks it first.
  return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

// Floor division, so instants before 1970 fall into the right day.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  // Division truncates toward zero, so -1 / 86400 gives 0; the correction makes it -1, and civil
  // then gets second 86399 of 1969-12-31.
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

void appendDigits(std::string& out, std::int64_t v, int width) {
  char buf[24];
  int n = 0;
  // Collects digits lowest first, padding with zeros up to width, then appends them reversed. v
  // must not be negative, as its remainders would not map to digits.
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0 || n < width);
  while (n > 0) out.push_back(buf[--n]);
}

// Reads exactly `width` ASCII digits at `pos`.
bool readDigits(std::string_view s, std::size_t pos, std::size_t width, int& out) {
  if (pos + width > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

Time nowUTC() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  Time t;
  t.unixSeconds = ts.tv_sec;
  t.nanos = static_cast<std::int32_t>(ts.tv_nsec);
  t.offsetSeconds = 0;
  return t;
}

Time inLocalZone(Time t) {
  const auto secs = static_cast<time_t>(t.unixSeconds);
  tm local{};
  // A null result means the conversion failed, so the instant is shown in UTC instead.
  if (::localtime_r(&secs, &local) == nullptr) return inUTC(t);
  t.offsetSeconds = static_cast<std::int32_t>(local.tm_gmtoff);
  return t;
}

Time inUTC(Time t) {
  t.offsetSeconds = 0;
  return t;
}

CivilTime civil(const Time& t) {
  const std::int64_t local = t.unixSeconds + t.offsetSeconds;
  const std::int64_t days = floorDiv(local, kSecondsPerDay);
  const std::int64_t secOfDay = local - days * kSecondsPerDay;
  const Date d = civilFromDays(days);
  return {static_cast<int>(d.year),
          static_cast<int>(d.month),
          static_cast<int>(d.day),
          static_cast<int>(secOfDay / 3600),
          static_cast<int>(secOfDay / 60 % 60),
          static_cast<int>(secOfDay % 60)};
}

Result<std::string> formatRFC3339(const Time& t) {
  const CivilTime c = civil(t);
  // The year is tested after the offset is applied: 9999-12-31T23:30:00Z shown at +01:00 falls in
  // 10000 and fails.
  if (c.year < 0 || c.year > 9999) return fail("year outside of range [0,9999]");
  // The offset is shown in whole minutes; seconds of an offset are dropped.
  const std::int32_t zoneMinutes = t.offsetSeconds / 60;
  if (t.offsetSeconds != 0 && std::abs(zoneMinutes) / 60 >= 24) {
    return fail("timezone hour outside of range [0,23]");
  }

  std::string out;
  out.reserve(35);
  appendDigits(out, c.year, 4);
  out.push_back('-');
  appendDigits(out, c.month, 2);
  out.push_back('-');
  appendDigits(out, c.day, 2);
  out.push_back('T');
  appendDigits(out, c.hour, 2);
  out.push_back(':');
  appendDigits(out, c.minute, 2);
  out.push_back(':');
  appendDigits(out, c.second, 2);
  if (t.nanos != 0) {
    std::string frac;
    appendDigits(frac, t.nanos, 9);
    // All nine digits are written first so that leading zeros survive: 5000000 nanos becomes
    // 005000000, then 005. A nonzero digit exists because nanos is not 0.
    frac.erase(frac.find_last_not_of('0') + 1);
    out.push_back('.');
    out += frac;
  }
  if (t.offsetSeconds == 0) {
    out.push_back('Z');
  } else {
    out.push_back(zoneMinutes < 0 ? '-' : '+');
    const std::int32_t m = std::abs(zoneMinutes);
    appendDigits(out, m / 60, 2);
    out.push_back(':');
    appendDigits(out, m % 60, 2);
  }
  return out;
}

Result<Time> parseRFC3339(std::string_view s) {
  // Layout: YYYY-MM-DDTHH:MM:SS[.fffffffff](Z|+hh:mm|-hh:mm)
  const auto syntax = [] { return fail("parsing time: not an RFC 3339 time"); };
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The size test comes before the fixed indexes are read; 20 characters cover the 19 of date and
  // time plus at least one more, so s[19] below exists.
  if (!readDigits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !readDigits(s, 5, 2, month) ||
      s[7] != '-' || !readDigits(s, 8, 2, day) || s[10] != 'T' || !readDigits(s, 11, 2, hour) ||
      s[13] != ':' || !readDigits(s, 14, 2, minute) || s[16] != ':' ||
      !readDigits(s, 17, 2, second)) {
    return syntax();
  }
  std::size_t pos = 19;
  std::int32_t nanos = 0;
  if (s[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    const std::size_t digits = pos - start;
    if (digits == 0 || digits > 9) return syntax();
    for (std::size_t i = 0; i < 9; ++i) {
      // Missing places count as zero, so .5 becomes 500000000; the limit of nine digits keeps the
      // value within 32 bits.
      nanos = nanos * 10 + (i < digits ? s[start + i] - '0' : 0);
    }
  }
  std::int32_t offset = 0;
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    const bool negative = s[pos] == '-';
    int oh = 0, om = 0;
    if (!readDigits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !readDigits(s, pos + 4, 2, om)) {
      return syntax();
    }
    if (oh >= 24) return fail("parsing time: timezone hour out of range");
    if (om >= 60) return fail("parsing time: timezone minute out of range");
    offset = (oh * 3600 + om * 60) * (negative ? -1 : 1);
    pos += 6;
  } else {
    return syntax();
  }
  if (pos != s.size()) return syntax();

  if (month < 1 || month > 12) return fail("parsing time: month out of range");
  if (day < 1 || static_cast<unsigned>(day) > daysIn(year, static_cast<unsigned>(month))) {
    return fail("parsing time: day out of range");
  }
  if (hour > 23) return fail("parsing time: hour out of range");
  if (minute > 59) return fail("parsing time: minute out of range");
  // A leap second written as 60 is refused.
  if (second > 59) return fail("parsing time: second out of range");

  Time t;
  // The fields are local to the offset, so it is subtracted: 09:30:15+02:00 is stored as 07:30:15
  // UTC.
  t.unixSeconds = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) *
                      kSecondsPerDay +
                  hour * 3600 + minute * 60 + second - offset;
  t.nanos = nanos;
  t.offsetSeconds = offset;
  return t;
}

std::chrono::milliseconds millisecondsSetting(const char* name,
                                              std::chrono::milliseconds otherwise) {
  const char* text = std::getenv(name);
  if (text == nullptr) return otherwise;
  const std::string_view s = text;
  long long ms = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), ms);
  // The whole text must be one positive number: 5s, +5, an overflow, 0 and -5 all yield the
  // fallback.
  if (ec != std::errc() || end != s.data() + s.size() || ms <= 0) return otherwise;
  return std::chrono::milliseconds(ms);
}

}  // namespace ostrivel::base
