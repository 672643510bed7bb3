// The WinPE agent started from an image's own copy of boot.wim (no boot menu before it, no boot
// token in olvenk.json), against the real server: the check-in the boot vouches for, and a machine
// that nothing was assigned to, which is erased only when the technician chooses a build there.
#include <gtest/gtest.h>

#include "agentlib/curl/curl_transport.h"
#include "agentlib/winpe_agent.h"
#include "imaging_lab.h"
#include "model/agent_protocol.h"
#include "model/json.h"

using namespace olvenk;
using namespace olvenk::testing;
using winsys::FakeSystem;

namespace {

// olvenk.json as the image's copy of boot.wim carries it: the server, no token, no MAC.
std::string ownBootConfig(const ImagingLab& lab) { return model::ToJSON(model::AgentConfig{lab.base, "", ""}); }

// What the server saw of the machine's boot: the boot manager offered to its card, Windows PE
// sent to its address (the agent reaches the lab's server from loopback).
void bootSeen(ImagingLab& lab) {
  lab.app->SecureBoot().LoaderOffered(kLabMAC, lab.app->Now());
  lab.app->SecureBoot().BootWimServed("127.0.0.1", lab.image.ID, lab.app->Now());
}

bool wiped(const FakeSystem& pe) { return !WipedDisks(pe).empty(); }

}  // namespace

TEST(WinPEOwnBoot, NothingAssignedWaitsForTheTechniciansChoice) {
  struct Case {
    const char* name;
    std::vector<std::string> keys;   // typed in turn on the pages that wait for a line
    std::string finish;              // what wpeutil.exe was asked for
    std::string status, message;     // the deployment's at the end
    bool assignedMeanwhile = false;  // a technician assigns a build on the dashboard before the first key
  };
  const Case cases[] = {
      {"restarted into the installed Windows",
       {"r"},
       "reboot",
       "cancelled",
       "Restarted into its installed Windows at the machine"},
      {"shut down", {"s"}, "shutdown", "waiting", "Waiting for a client and build"},
      {"client and build chosen here", {"c", "1", "1", ""}, "reboot", "running", ""},
      // The restart goes ahead; the assignment stays, for the next network boot to act on.
      {"assigned on the dashboard meanwhile, then restarted", {"r"}, "reboot", "ready", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImagingLab lab;
    bootSeen(lab);
    TempDir dir;
    FakeSystem pe(dir / "pe");
    BootWindowsPE(pe, ownBootConfig(lab), OneInternalDisk());
    std::string waitingPage;
    std::size_t next = 0;
    Attend(pe, [&](const std::string& page) -> std::optional<std::string> {
      if (Contains(page, "Waiting for a client and build") && waitingPage.empty()) {
        waitingPage = page;
        if (c.assignedMeanwhile) lab.assign();
      }
      if (next < c.keys.size()) return c.keys[next++];
      return std::nullopt;
    });
    auto http = agentlib::NewCurlTransport();
    agentlib::WinPEAgent agent(pe, *http);
    agent.Run();

    EXPECT_TRUE(waitingPage.ends_with(
        "  Assign this machine on the OLVENK dashboard, or type C and press Enter to choose here.\n"
        "  Type R to restart into the installed Windows or S to shut down.\n"))
        << waitingPage;
    EXPECT_EQ(pe.CommandsOf("wpeutil.exe"), std::vector<std::string>{"wpeutil.exe " + c.finish});
    auto d = lab.deployment();
    EXPECT_EQ(model::Text(d.Status), c.status);
    if (!c.message.empty()) {
      EXPECT_EQ(d.Message, c.message);
    }
    EXPECT_EQ(wiped(pe), c.status == "running") << pe.Transcript();
    // A machine that left keeps no agent that speaks for it.
    if (c.status == "cancelled") {
      EXPECT_TRUE(d.TokenHash.empty());
    }
  }
}

TEST(WinPEOwnBoot, ABootTheServerDidNotSeeIsNotAccepted) {
  ImagingLab lab;
  TempDir dir;
  FakeSystem pe(dir / "pe");
  BootWindowsPE(pe, ownBootConfig(lab), OneInternalDisk());
  std::string stopped;
  Attend(pe, [&](const std::string& page) -> std::optional<std::string> {
    if (!Contains(page, "OLVENK stopped")) return std::nullopt;
    stopped = page;
    return "r";
  });
  auto http = agentlib::NewCurlTransport();
  agentlib::WinPEAgent agent(pe, *http);
  agent.Run();
  EXPECT_TRUE(Contains(stopped, "OLVENK did not accept this machine: OLVENK did not network-boot this machine (MAC " +
                                    std::string(kLabMAC) + " at 127.0.0.1) in the last 4 hours"))
      << stopped;
  EXPECT_EQ(lab.app->Deployments->Count(), 0u);
  EXPECT_FALSE(wiped(pe));
}

// The same key on the same page goes on booting the network on the menu's path: the menu offers
// the local disk there.
TEST(WinPEOwnBoot, TheMenusPathKeepsItsRestart) {
  ImagingLab lab;
  TempDir dir;
  FakeSystem pe(dir / "pe");
  BootWindowsPE(pe, lab.agentConfig(), OneInternalDisk());
  Attend(pe, [&](const std::string& page) -> std::optional<std::string> {
    if (!Contains(page, "Waiting for a client and build")) return std::nullopt;
    EXPECT_TRUE(Contains(page, "Type R to restart or S to shut down.")) << page;
    return "r";
  });
  auto http = agentlib::NewCurlTransport();
  agentlib::WinPEAgent agent(pe, *http);
  agent.Run();
  EXPECT_EQ(pe.CommandsOf("wpeutil.exe"), std::vector<std::string>{"wpeutil.exe reboot"});
  EXPECT_EQ(model::Text(lab.deployment().Status), "waiting");
}
