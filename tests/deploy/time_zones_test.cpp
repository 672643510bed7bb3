// The Windows time-zone table: IDs, lookups and the zone for a server's own tz database zone.
#include <gtest/gtest.h>

#include <set>

#include "deploy/time_zones.h"

using namespace olvenk::deploy;

TEST(TimeZones, TableHoldsWindowsIDsOnce) {
  std::set<std::string_view> ids, iana;
  for (const auto& z : WindowsTimeZones()) {
    EXPECT_TRUE(ids.insert(z.ID).second) << z.ID;
    EXPECT_TRUE(z.Display.starts_with("(UTC")) << z.ID;
    for (std::size_t at = 0; at < z.IANA.size();) {
      auto end = z.IANA.find(' ', at);
      auto name = z.IANA.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
      EXPECT_TRUE(iana.insert(name).second) << name << " is listed twice";
      at = end == std::string_view::npos ? z.IANA.size() : end + 1;
    }
  }
  for (auto id : {"W. Europe Standard Time", "Eastern Standard Time", "UTC", "GMT Standard Time",
                  "AUS Eastern Standard Time", "India Standard Time", "Pacific Standard Time (Mexico)", "UTC+12"}) {
    EXPECT_TRUE(ids.count(id)) << id;
  }
  // Never tz database names: the answer file takes only Windows IDs.
  EXPECT_FALSE(ids.count("Europe/Berlin"));
}

TEST(TimeZones, Lookup) {
  EXPECT_EQ(FindWindowsTimeZone("W. Europe Standard Time")->ID, "W. Europe Standard Time");
  EXPECT_EQ(FindWindowsTimeZone("w. europe standard time")->ID, "W. Europe Standard Time");
  for (auto bad : {"", "Europe/Berlin", "CET", "W. Europe Standard Time ", "Mars Standard Time"}) {
    EXPECT_FALSE(FindWindowsTimeZone(bad)) << bad;
  }
}

TEST(TimeZones, ServerZone) {
  struct Case {
    std::string iana;
    std::int32_t offset;
    std::string want;
  } cases[] = {
      {"Europe/Berlin", 3600, "W. Europe Standard Time"},
      {"Europe/Paris", 3600, "Romance Standard Time"},
      {"America/New_York", -5 * 3600, "Eastern Standard Time"},
      {"Etc/UTC", 0, "UTC"},
      {"", 0, "UTC"},
      {"Asia/Kathmandu", 20700, "Nepal Standard Time"},
      // A name the table does not list: a zone of the same standard offset, of the same region
      // when there is one.
      {"Europe/Nowhere", 3600, "W. Europe Standard Time"},
      {"Nowhere", 3600, "Morocco Standard Time"},
      {"", 5 * 3600 + 1800, "India Standard Time"},
      {"", 7 * 60, "UTC"},  // no zone has that offset
  };
  for (const auto& c : cases) EXPECT_EQ(WindowsZoneFor(c.iana, c.offset).ID, c.want) << c.iana << " " << c.offset;
}
