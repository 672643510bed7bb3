#include <gtest/gtest.h>

#include "core/app.h"
#include "core/deployments/deployments.h"
#include "platform/clock.h"
#include "testing/app_fixture.h"

using namespace olvenk;
using olvenk::testing::AppFixture;
using olvenk::testing::ReadText;

namespace {

constexpr const char* kMAC = "52:54:00:12:34:56";
constexpr const char* kIP = "10.0.0.50";

model::Hardware report(const std::string& mac, const std::string& ip) {
  model::Hardware h;
  h.MAC = mac;
  h.IP = ip;
  h.Serial = "SB-1";
  h.Manufacturer = "Dell";
  h.Model = "Latitude 5440";
  return h;
}

}  // namespace

// A check-in without a boot token is taken only when this server handed the card the image's boot
// manager and sent Windows PE to the address the check-in comes from, both in the last 4 hours.
TEST(VouchedCheckIn, OnlyTheBootThisServerSawSpeaksForAMachine) {
  using std::chrono::hours;
  using std::chrono::minutes;
  struct Case {
    const char* name;
    bool offered, served;    // the DHCP and the TFTP evidence, recorded at the start
    minutes later;           // when the agent checks in
    std::string mac, ip;     // what the check-in reports (the IP is the connection's address)
    std::string refusedMAC;  // the MAC a refusal names; empty: accepted
  };
  const Case cases[] = {
      {"both seen", true, true, minutes(3), kMAC, kIP, ""},
      {"the MAC as Windows writes it", true, true, minutes(3), "52-54-00-12-34-56", kIP, ""},
      {"just inside 4 hours", true, true, hours(4), kMAC, kIP, ""},
      {"nothing seen", false, false, minutes(3), kMAC, kIP, kMAC},
      {"only the boot manager offered", true, false, minutes(3), kMAC, kIP, kMAC},
      {"only Windows PE sent", false, true, minutes(3), kMAC, kIP, kMAC},
      {"another card", true, true, minutes(3), "52:54:00:99:99:99", kIP, "52:54:00:99:99:99"},
      {"another address", true, true, minutes(3), kMAC, "10.0.0.51", kMAC},
      {"no MAC", true, true, minutes(3), "", kIP, "\"\""},
      {"after 4 hours", true, true, hours(4) + minutes(1), kMAC, kIP, kMAC},
  };
  for (const auto& c : cases) {
    platform::ManualClock clock(Time::FromUnix(1'800'000'000, 0));
    AppFixture f;
    core::OpenOptions o;
    o.clock = &clock;
    ASSERT_TRUE(f.open(o));
    if (c.offered) f.app->SecureBoot().LoaderOffered(kMAC, clock.Now());
    if (c.served) f.app->SecureBoot().BootWimServed(kIP, "img1", clock.Now());
    clock.Advance(c.later);

    auto res = core::AgentHello(*f.app, "", report(c.mac, c.ip));
    if (c.refusedMAC.empty()) {
      ASSERT_TRUE(res) << c.name << ": " << res.error().Message();
      // From here on it is an ordinary check-in: a waiting deployment and its agent token.
      EXPECT_EQ(model::Text(res->deployment.Status), "waiting") << c.name;
      EXPECT_EQ(res->deployment.Hardware.MAC, kMAC) << c.name;
      EXPECT_EQ(core::AgentAuth(*f.app, res->token)->ID, res->deployment.ID) << c.name;
      auto log = core::DeploymentLog(*f.app, res->deployment.ID);
      EXPECT_NE(log->find("Checked in without a boot token"), std::string::npos) << *log;
      continue;
    }
    ASSERT_FALSE(res) << c.name;
    EXPECT_EQ(res.error().Message(),
              "OLVENK did not network-boot this machine (MAC " + c.refusedMAC + " at " + c.ip + ") in the last 4 hours")
        << c.name;
    EXPECT_EQ(f.app->Devices->Count(), 0u) << c.name;
    EXPECT_EQ(f.app->Deployments->Count(), 0u) << c.name;
    std::string log = ReadText(f.data("logs/olvenk.log"));
    EXPECT_NE(log.find("check-in without a boot token refused: MAC " + c.refusedMAC + " at " + c.ip), std::string::npos)
        << c.name << "\n"
        << log;
  }
}

// The token-less check-in of a machine the dashboard already assigned finds its deployment.
TEST(VouchedCheckIn, ReachesTheMachinesActiveDeployment) {
  AppFixture f;
  ASSERT_TRUE(f.open());
  auto first = core::AgentHello(*f.app, f.app->BootSessionTable().Create(kMAC, f.app->Now()), report(kMAC, kIP));
  ASSERT_TRUE(first);
  f.app->SecureBoot().LoaderOffered(kMAC, f.app->Now());
  f.app->SecureBoot().BootWimServed(kIP, "img1", f.app->Now());
  auto again = core::AgentHello(*f.app, "", report(kMAC, kIP));
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(again->deployment.ID, first->deployment.ID);
  EXPECT_FALSE(core::AgentAuth(*f.app, first->token));  // each check-in replaces the token
  EXPECT_TRUE(core::AgentAuth(*f.app, again->token));
}
