// HTTP date formatting and parsing.
#include "api/http/http_date.h"

#include <array>
#include <cstdio>

#include <fmt/core.h>

#include "base/strings.h"
#include "base/time.h"

namespace olvenk::http {

namespace {

// Converts between Unix seconds and HTTP date text. Parsing splits the text into words, picks one
// of three layouts by word count and shape, and reads the numbers through digits and clock; civil
// then checks their ranges and makes the time. The weekday's name is never compared with the date.
// The two tables serve formatting by index, and months also serve parsing.
constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Returns 1 to 12, or 0 for an unknown name, which callers treat as failure. The match is
// case-sensitive.
int monthIndex(std::string_view m) {
  for (std::size_t i = 0; i < kMonths.size(); i++) {
    if (m == kMonths[i]) return static_cast<int>(i) + 1;
  }
  return 0;
}

// The limit of four digits keeps v at 9999 or below, so it cannot overflow. Signs and blanks fail,
// and out is left untouched on failure.
bool digits(std::string_view s, int& out) {
  if (s.empty() || s.size() > 4) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

// "hh:mm:ss"
bool clock(std::string_view s, int& h, int& m, int& sec) {
  return s.size() == 8 && s[2] == ':' && s[5] == ':' && digits(s.substr(0, 2), h) && digits(s.substr(3, 2), m) &&
         digits(s.substr(6, 2), sec);
}

std::optional<std::int64_t> civil(int year, int month, int day, int h, int m, int s) {
  // Values from digits are never negative, so hours, minutes and seconds need only upper bounds.
  // Second 60 is let through for leap seconds.
  if (month < 1 || day < 1 || day > 31 || h > 23 || m > 59 || s > 60) return std::nullopt;
  return Time::FromCivil(year, month, day, h, m, s, 0, 0).Unix();
}

}  // namespace

std::string FormatHTTPDate(std::int64_t unixSeconds) {
  auto f = Time::FromUnix(unixSeconds).Fields();
  return fmt::format("{}, {:02d} {} {:04d} {:02d}:{:02d}:{:02d} GMT", kDays[f.weekday], f.day, kMonths[f.month - 1],
                     f.year, f.hour, f.minute, f.second);
}

std::optional<std::int64_t> ParseHTTPDate(std::string_view text) {
  std::vector<std::string> w;
  for (auto& part : Split(TrimSpace(text), " ")) {
    // asctime pads a one-digit day with a second space; dropping empty pieces keeps "Sun Nov  6
    // 08:49:37 1994" at five words. It also makes w[0].back() below valid.
    if (!part.empty()) w.push_back(part);
  }
  int day = 0, year = 0, h = 0, m = 0, s = 0;
  // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
  if (w.size() == 6 && w[0].size() == 4 && w[0][3] == ',' && w[5] == "GMT") {
    int month = monthIndex(w[2]);
    if (w[1].size() != 2 || w[3].size() != 4 || !digits(w[1], day) || !digits(w[3], year) || !month ||
        !clock(w[4], h, m, s)) {
      return std::nullopt;
    }
    return civil(year, month, day, h, m, s);
  }
  // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"
  if (w.size() == 4 && w[0].back() == ',' && w[3] == "GMT") {
    auto p = Split(w[1], "-");
    if (p.size() != 3 || p[0].size() != 2 || p[2].size() != 2) return std::nullopt;
    int month = monthIndex(p[1]);
    if (!digits(p[0], day) || !digits(p[2], year) || !month || !clock(w[2], h, m, s)) return std::nullopt;
    // Two-digit years pivot at 70: 94 becomes 1994, 70 becomes 1970 and 69 becomes 2069.
    year += year < 70 ? 2000 : 1900;
    return civil(year, month, day, h, m, s);
  }
  // asctime: "Sun Nov  6 08:49:37 1994"
  if (w.size() == 5 && w[0].size() == 3) {
    int month = monthIndex(w[1]);
    if (!month || !digits(w[2], day) || !clock(w[3], h, m, s) || w[4].size() != 4 || !digits(w[4], year)) {
      return std::nullopt;
    }
    return civil(year, month, day, h, m, s);
  }
  return std::nullopt;
}

}  // namespace olvenk::http
