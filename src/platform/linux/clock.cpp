// The system clock with the local zone's offset (localtime_r's tm_gmtoff).
#include "platform/clock.h"

#include <ctime>

namespace olvenk::platform {

std::int32_t LocalOffset(std::int64_t unixSeconds) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  if (!::localtime_r(&t, &tm)) return 0;
  return static_cast<std::int32_t>(tm.tm_gmtoff);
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
