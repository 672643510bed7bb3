/*
 * Drives the network boot services through the application's settings. One test turns settings
 * into a DHCP configuration and inspects it; the other starts the application and reads subsystem
 * states while settings change. Starting is polled for, but stopping is checked as soon as
 * UpdateSettings returns, so that call has to have the listeners down before it comes back.
 */
#include <thread>

#include <gtest/gtest.h>

#include "core/app.h"
#include "core/boot/boot_config.h"
#include "testing/app_fixture.h"

using namespace olvenk;
using namespace std::chrono_literals;
using olvenk::testing::AppFixture;

namespace {
// An unknown key gives an empty string, which equals neither "running" nor "stopped", so a
// misspelt key fails a check.
std::string stateOf(core::App& app, const std::string& key) {
  for (const auto& s : app.Subsystems()) {
    if (s.Key == key) return s.State;
  }
  return "";
}
// Looks up to 200 times, 10 ms apart, so a state that never comes costs about two seconds before
// the test fails.
bool waitState(core::App& app, const std::string& key, const std::string& want) {
  for (int i = 0; i < 200; ++i) {
    if (stateOf(app, key) == want) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}
}  // namespace

TEST(BootServices, ConfigurationFromSettings) {
  AppFixture f;
  f.boot.HTTPPort = 8080;
  ASSERT_TRUE(f.open());
  f.app->UpdateSettings([](model::Settings& s) {
    s.ServerIP = "192.168.1.20";
    s.BootNetworks = {" 10.0.0.0/8 ", "not a network"};
    s.Pool.Start = "10.0.0.100";
    s.Pool.End = "10.0.0.200";
    s.Pool.DNS = "1.1.1.1, bad, 8.8.8.8";
  });
  auto proxy = core::dhcpConfig(*f.app);
  EXPECT_EQ(proxy.ServerIP->String(), "192.168.1.20");
  EXPECT_EQ(proxy.HTTPPort, 8080);
  ASSERT_EQ(proxy.AllowedNets.size(), 1u);
  EXPECT_EQ(proxy.AllowedNets[0].String(), "10.0.0.0/8");
  EXPECT_FALSE(proxy.PoolStart);  // pool fields only in full mode
  f.app->UpdateSettings([](model::Settings& s) { s.BootMode = "full"; });
  auto full = core::dhcpConfig(*f.app);
  EXPECT_EQ(full.PoolStart->String(), "10.0.0.100");
  ASSERT_EQ(full.DNS.size(), 2u);
  EXPECT_EQ(full.DNS[1].String(), "8.8.8.8");
  EXPECT_EQ(full.Lease, std::chrono::minutes(120));
}

TEST(BootServices, SettingsStartAndStopTheListeners) {
  AppFixture f;
  core::OpenOptions o;
  o.bootPorts = {16767, 16768, "127.0.0.1:16769", 0};  // no client port on the machine's own network
  ASSERT_TRUE(f.open(o));
  f.app->UpdateSettings([](model::Settings& s) { s.Internet = false; });
  f.app->Start();
  EXPECT_TRUE(waitState(*f.app, "dhcp", "running"));
  EXPECT_TRUE(waitState(*f.app, "proxydhcp", "running"));
  EXPECT_TRUE(waitState(*f.app, "tftp", "running"));
  f.app->UpdateSettings([](model::Settings& s) {
    s.BootMode = "off";
    s.TFTP = false;
  });
  EXPECT_EQ(stateOf(*f.app, "dhcp"), "stopped");
  EXPECT_EQ(stateOf(*f.app, "tftp"), "stopped");
  f.app->UpdateSettings([](model::Settings& s) { s.TFTP = true; });
  EXPECT_TRUE(waitState(*f.app, "tftp", "running"));
  EXPECT_TRUE(f.app->Stop());
}
