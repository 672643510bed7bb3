// The local zone's name and standard offset, as the client form's default time zone needs them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "platform/clock.h"

using namespace olvenk;

TEST(Clock, LocalTimeZone) {
  struct Case {
    const char* tz;
    std::string name;
    std::int32_t standard;
  } cases[] = {
      {"Europe/Berlin", "Europe/Berlin", 3600},
      {":Australia/Sydney", "Australia/Sydney", 10 * 3600},  // daylight time in January there
      {"/usr/share/zoneinfo/America/New_York", "America/New_York", -5 * 3600},
  };
  const char* before = std::getenv("TZ");
  std::string saved = before ? before : "";
  for (const auto& c : cases) {
    ::setenv("TZ", c.tz, 1);
    ::tzset();
    auto z = platform::LocalTimeZone();
    EXPECT_EQ(z.name, c.name) << c.tz;
    EXPECT_EQ(z.standardOffset, c.standard) << c.tz;
  }
  if (before) ::setenv("TZ", saved.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}
