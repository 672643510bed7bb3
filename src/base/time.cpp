// Calendar arithmetic and RFC 3339 text for Time.
#include "base/time.h"

#include <cstdio>

namespace olvenk {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, which puts the leap day at its end; January and February
  // belong to the year before.
  y -= m <= 2;
  // An era is 400 years, or 146097 days. Taking off 399 first makes the division round down for
  // negative years.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Days since 1 March. (153 * months + 2) / 5 gives the days before a month: 0 for March, 31 for
  // April, 61 for May.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the number of days from 0000-03-01 to 1970-01-01.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of daysFromCivil: it shifts to the March-based count, then peels off era, year,
// month and day.
void civilFromDays(std::int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The corrections take out the leap days, so that the last day of a leap year is not counted
  // into the next year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t yy = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Inverts the month formula: day 30 gives 152 / 153 = 0, March, and day 31 gives 157 / 153 = 1,
  // April.
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

// month indexes the table and must be 1-12, so Parse checks the month before the day.
int daysIn(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// RFC 3339 writes an offset as whole minutes below 24 hours.
bool writableOffset(std::int32_t off) { return off > -86400 && off < 86400 && off % 60 == 0; }

// Rounds towards minus infinity, where "/" rounds towards zero: floorDiv(-1, 86400) is -1, so a
// second before 1970 falls on the previous day.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

Time Time::FromUnix(std::int64_t sec, std::int32_t nsec, std::int32_t offsetSeconds) {
  Time t;
  sec += nsec / 1000000000;
  nsec %= 1000000000;
  // "%" keeps the sign of nsec. Borrowing a second holds nsec_ in 0-999999999, which instant()
  // needs to compare correctly: -1 ns at second 0 becomes second -1 and 999999999 ns.
  if (nsec < 0) {
    nsec += 1000000000;
    --sec;
  }
  t.sec_ = sec + kUnixToInternal;
  t.nsec_ = nsec;
  t.off_ = offsetSeconds;
  return t;
}

// Hours, minutes and seconds are not checked but carried over, so second 60 is the first second of
// the next minute.
Time Time::FromCivil(int year, int month, int day, int hour, int minute, int second, std::int32_t nsec,
                     std::int32_t offsetSeconds) {
  std::int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  std::int64_t local = days * 86400 + std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 + second;
  // The fields are local time, so the offset comes off: 12:00 at +7200 is 10:00 UTC.
  return FromUnix(local - offsetSeconds, nsec, offsetSeconds);
}

Time Time::Add(std::chrono::nanoseconds d) const {
  std::int64_t ns = d.count();
  std::int64_t s = ns / 1000000000;
  std::int64_t n = nsec_ + ns % 1000000000;
  Time t = *this;
  // Carries or borrows one second: 0.2 s plus -0.5 s gives n = -300000000, so one second is
  // borrowed and 700000000 ns remain.
  t.sec_ += s + floorDiv(n, 1000000000);
  n %= 1000000000;
  if (n < 0) n += 1000000000;
  t.nsec_ = static_cast<std::int32_t>(n);
  return t;
}

std::chrono::nanoseconds Time::Sub(const Time& o) const {
  // The two times must lie less than about 292 years apart, the reach of 64-bit nanoseconds.
  return std::chrono::nanoseconds((sec_ - o.sec_) * 1000000000 + (nsec_ - o.nsec_));
}

Time::Civil Time::Fields() const {
  std::int64_t local = sec_ - kUnixToInternal + off_;
  // Rounding down keeps rem in 0-86399 before 1970 too.
  std::int64_t days = floorDiv(local, 86400);
  std::int64_t rem = local - days * 86400;
  Civil c{};
  civilFromDays(days, c.year, c.month, c.day);
  c.hour = static_cast<int>(rem / 3600);
  c.minute = static_cast<int>(rem % 3600 / 60);
  c.second = static_cast<int>(rem % 60);
  c.nsec = nsec_;
  // Day 0, 1970-01-01, was a Thursday, hence the 4. Earlier days can give a negative remainder,
  // which the next line lifts: day -5 gives -1, then 6, a Saturday.
  c.weekday = static_cast<int>(floorDiv(days + 4, 1) % 7);
  if (c.weekday < 0) c.weekday += 7;
  return c;
}

std::string Time::RFC3339() const {
  // Any other offset is shown as UTC: the text must name the same instant when it is read back.
  if (!writableOffset(off_)) return In(0).RFC3339();
  // Written digit by digit: record files hold several times per record.
  Civil c = Fields();
  char buf[48];
  char* p = buf;
  auto two = [&](int v) {
    *p++ = static_cast<char>('0' + v / 10);
    *p++ = static_cast<char>('0' + v % 10);
  };
  int y = c.year;
  // two() can write only 0-99, so a year that is not four digits goes through snprintf; 12 bytes
  // hold the longest int and its terminator.
  if (y < 0 || y > 9999) {
    p += std::snprintf(p, 12, "%04d", y);
  } else {
    two(y / 100);
    two(y % 100);
  }
  *p++ = '-';
  two(c.month);
  *p++ = '-';
  two(c.day);
  *p++ = 'T';
  two(c.hour);
  *p++ = ':';
  two(c.minute);
  *p++ = ':';
  two(c.second);
  if (nsec_ != 0) {
    *p++ = '.';
    // Filled from the right to keep leading zeros: 50000000 ns gives "050000000", trimmed to "05".
    char frac[9];
    int v = nsec_;
    for (int i = 8; i >= 0; --i) {
      frac[i] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    int len = 9;
    while (len > 0 && frac[len - 1] == '0') --len;
    for (int i = 0; i < len; ++i) *p++ = frac[i];
  }
  if (off_ == 0) {
    *p++ = 'Z';
  } else {
    // The sign is written apart, as two() needs values that are not negative: -19800 gives
    // "-05:30".
    int o = off_ < 0 ? -off_ : off_;
    *p++ = off_ < 0 ? '-' : '+';
    two(o / 3600);
    *p++ = ':';
    two(o % 3600 / 60);
  }
  return std::string(buf, static_cast<std::size_t>(p - buf));
}

std::string Time::Date() const {
  // The date is the one in this time's own offset, so the same instant can give different dates
  // after In().
  Civil c = Fields();
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", c.year, c.month, c.day);
  return std::string(buf, static_cast<std::size_t>(n));
}

Result<Time> Time::Parse(std::string_view s) {
  auto bad = [&](std::string_view why = "not RFC 3339") { return Failf("parsing time {}: {}", Quote(s), why); };
  auto num = [&](std::size_t at, std::size_t len, int& out) {
    if (at + len > s.size()) return false;
    int v = 0;
    for (std::size_t i = at; i < at + len; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
  };
  int y, mo, d, h, mi, se;
  // The size test comes before the fixed positions are read; 20 is the length of the shortest
  // form, "2006-01-02T15:04:05Z".
  if (!num(0, 4, y) || s.size() < 20 || s[4] != '-' || !num(5, 2, mo) || s[7] != '-' || !num(8, 2, d) ||
      (s[10] != 'T' && s[10] != 't') || !num(11, 2, h) || s[13] != ':' || !num(14, 2, mi) || s[16] != ':' ||
      !num(17, 2, se)) {
    return bad();
  }
  if (mo < 1 || mo > 12) return bad("month out of range");
  if (d < 1 || d > daysIn(y, mo)) return bad("day out of range");
  if (h > 23) return bad("hour out of range");
  if (mi > 59) return bad("minute out of range");
  if (se > 60) return bad("second out of range");  // 60: a leap second
  std::size_t i = 19;
  std::int32_t nsec = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    int digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Digits past the ninth are read but dropped, not rounded, which also keeps nsec within its
      // 32 bits.
      if (digits < 9) {
        nsec = nsec * 10 + (s[i] - '0');
        ++digits;
      }
      ++i;
    }
    if (digits == 0) return bad();
    // Scales a short fraction to nanoseconds: ".5" becomes 500000000.
    for (; digits < 9; ++digits) nsec *= 10;
  }
  std::int32_t off = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!num(i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !num(i + 4, 2, om)) return bad();
    if (oh > 23 || om > 59) return bad("offset out of range");
    off = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return bad();
  }
  if (i != s.size()) return bad();
  // FromCivil carries a leap second into the next minute, so 23:59:60 reads as 00:00:00 of the
  // following day.
  Time t = FromCivil(y, mo, d, h, mi, se, nsec, off);
  // A leap second on the last day of 9999 would need a five-digit year to be written again.
  if (t.Fields().year > 9999) return bad("year out of range");
  return t;
}

std::string FormatDuration(std::chrono::nanoseconds dur) {
  std::int64_t d = dur.count();
  if (d == 0) return "0s";
  bool neg = d < 0;
  // The smallest 64-bit value has no positive counterpart, so 1 is added before negating and again
  // afterwards: -5 gives 4 + 1 = 5.
  std::uint64_t u = neg ? static_cast<std::uint64_t>(-(d + 1)) + 1 : static_cast<std::uint64_t>(d);
  std::string out;
  auto fracText = [](std::uint64_t v, int prec) {
    // v has prec decimal digits of fraction; returns ".ddd" trimmed, or "".
    std::string digits;
    // Digits come off from the right, and zeros are skipped until the first other digit:
    // 1500000000 with prec 9 gives ".5" and the whole part 1.
    bool print = false;
    for (int i = 0; i < prec; ++i) {
      int digit = static_cast<int>(v % 10);
      print = print || digit != 0;
      if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
      v /= 10;
    }
    return std::make_pair(print ? "." + digits : std::string(), v);
  };
  if (u < 1000000000) {
    // Below a second: ns, µs or ms.
    int prec;
    const char* unit;
    if (u < 1000) {
      return (neg ? "-" : "") + std::to_string(u) + "ns";
    } else if (u < 1000000) {
      prec = 3;
      unit = "\xC2\xB5s";
    } else {
      prec = 6;
      unit = "ms";
    }
    auto [frac, whole] = fracText(u, prec);
    out = std::to_string(whole) + frac + unit;
  } else {
    auto [frac, secsTotal] = fracText(u, 9);
    std::uint64_t secs = secsTotal % 60, mins = secsTotal / 60;
    out = std::to_string(secs) + frac + "s";
    if (mins > 0) {
      std::uint64_t hours = mins / 60;
      // Once there are hours the minutes are written even when 0: 3600 s gives "1h0m0s".
      out = std::to_string(mins % 60) + "m" + out;
      if (hours > 0) out = std::to_string(hours) + "h" + out;
    }
  }
  return (neg ? "-" : "") + out;
}

}  // namespace olvenk
