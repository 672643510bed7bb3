// The system clock with the local zone's offset (localtime_r's tm_gmtoff).
#include "platform/clock.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace olvenk::platform {

std::int32_t LocalOffset(std::int64_t unixSeconds) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  if (!::localtime_r(&t, &tm)) return 0;
  return static_cast<std::int32_t>(tm.tm_gmtoff);
}

namespace {

// The tz database name of the local zone: $TZ (":Area/City" or "Area/City"), else the target of
// /etc/localtime below a zoneinfo folder, else /etc/timezone.
std::string zoneName() {
  if (const char* tz = std::getenv("TZ"); tz && *tz) {
    std::string v = tz[0] == ':' ? tz + 1 : tz;
    if (v.front() != '/') return v;
    if (auto at = v.find("zoneinfo/"); at != std::string::npos) return v.substr(at + 9);
  }
  std::error_code ec;
  auto target = std::filesystem::read_symlink("/etc/localtime", ec).string();
  if (auto at = target.find("zoneinfo/"); !ec && at != std::string::npos) return target.substr(at + 9);
  std::ifstream in("/etc/timezone");
  std::string line;
  if (std::getline(in, line)) {
    line.erase(std::remove_if(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; }),
               line.end());
    return line;
  }
  return "";
}

}  // namespace

LocalZone LocalTimeZone() {
  // Daylight saving time only ever adds to the offset: the smaller of a January and a July
  // offset of this year is the standard one, in either hemisphere.
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  tm.tm_mday = 1;
  tm.tm_hour = 12;
  tm.tm_min = tm.tm_sec = 0;
  tm.tm_mon = 0;
  std::int64_t january = ::timegm(&tm);
  tm.tm_mon = 6;
  std::int64_t july = ::timegm(&tm);
  return {zoneName(), std::min(LocalOffset(january), LocalOffset(july))};
}

Time SystemClock::Now() const {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return Time::FromUnix(ts.tv_sec, static_cast<std::int32_t>(ts.tv_nsec), LocalOffset(ts.tv_sec));
}

const Clock& DefaultClock() {
  static SystemClock c;
  return c;
}

Time Now() { return DefaultClock().Now(); }

}  // namespace olvenk::platform
