// Devices no deployment used: capped when the open menu records new ones, expired by the daily
// housekeeping; devices of a deployment stay.
#include <gtest/gtest.h>

#include "core/app.h"
#include "core/boot/boot_menu.h"
#include "core/boot/limits.h"
#include "platform/clock.h"
#include "testing/app_fixture.h"

using namespace olvenk;
using olvenk::testing::AppFixture;

namespace {

struct Lab : AppFixture {
  platform::ManualClock clock{Time::FromCivil(2026, 12, 15, 9, 0, 0, 0, 0)};
  Lab() { EXPECT_TRUE(open({&clock})); }
  std::string put(const std::string& serial, std::chrono::seconds age, bool deployed = false) {
    model::Device d;
    d.Serial = serial;
    d.FirstSeen = d.LastSeen = clock.Now().Add(-age);
    if (deployed) d.LastDeploymentID = "dep-" + serial;
    return app->Devices->Put(std::move(d))->ID;
  }
  bool has(const std::string& id) { return app->Devices->Get(id).has_value(); }
};

}  // namespace

TEST(DeviceHousekeeping, TheMenuKeepsTheNewestUndeployedDevices) {
  Lab lab;
  const std::size_t keep = core::kUndeployedDeviceKeep;
  // The oldest device of all was deployed; then a full table of menu-only devices, oldest first.
  std::string deployed = lab.put("DEPLOYED", std::chrono::hours(24 * 60), true);
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < keep; ++i) {
    ids.push_back(lab.put("SN" + std::to_string(i), std::chrono::seconds(keep - i)));
  }
  ASSERT_EQ(lab.app->Devices->Count(), keep + 1);

  for (const char* mac : {"52:54:00:00:00:01", "52:54:00:00:00:02"}) {
    model::Hardware hw;
    hw.MAC = mac;
    hw.Serial = std::string("NEW-") + mac;
    core::BootMenuFor(*lab.app, "efi", hw);
  }
  EXPECT_EQ(lab.app->Devices->Count(), keep + 1);
  EXPECT_FALSE(lab.has(ids[0]));
  EXPECT_FALSE(lab.has(ids[1]));
  EXPECT_TRUE(lab.has(ids[2]));
  EXPECT_TRUE(lab.has(deployed));
  EXPECT_TRUE(lab.app->Devices->First([](const model::Device& d) { return d.MAC == "52:54:00:00:00:02"; }));
  // A known machine booting again adds nothing and removes nothing.
  model::Hardware again;
  again.Serial = "SN2";
  core::BootMenuFor(*lab.app, "efi", again);
  EXPECT_EQ(lab.app->Devices->Count(), keep + 1);
}

TEST(DeviceHousekeeping, DailyHousekeepingExpiresOldUndeployedDevices) {
  Lab lab;
  const auto day = std::chrono::hours(24);
  std::string old = lab.put("OLD", 91 * day);
  std::string recent = lab.put("RECENT", 89 * day);
  std::string deployed = lab.put("DEPLOYED", 400 * day, true);
  lab.app->Schedule().Pass();  // the first pass of the day runs the housekeeping
  EXPECT_FALSE(lab.has(old));
  EXPECT_TRUE(lab.has(recent));
  EXPECT_TRUE(lab.has(deployed));
}
