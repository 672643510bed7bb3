// The WinPE agent's check-in on a machine with more than one network card, against the real
// server, which takes a check-in only from the card the machine network-booted through.
#include <gtest/gtest.h>

#include "agentlib/curl/curl_transport.h"
#include "agentlib/winpe_agent.h"
#include "imaging_lab.h"

using namespace olvenk;
using namespace olvenk::testing;
using winsys::FakeSystem;

TEST(WinPECheckIn, ReportsTheCardItBootedThroughWhenAnotherIsListedFirst) {
  ImagingLab lab;
  TempDir dir;
  FakeSystem pe(dir / "pe");
  BootWindowsPE(pe, lab.agentConfig(), OneInternalDisk());
  pe.net = {"52:54:00:99:99:01", "10.0.7.20"};  // a dock's adapter, up before the booted one
  bool waiting = false;
  Attend(pe, [&](const std::string& page) -> std::optional<std::string> {
    if (!Contains(page, "Waiting for a client and build")) return std::nullopt;
    waiting = true;
    return "s";
  });
  auto http = agentlib::NewCurlTransport();
  agentlib::WinPEAgent agent(pe, *http);
  agent.Run();
  EXPECT_TRUE(waiting) << pe.Transcript();
  EXPECT_EQ(model::Text(lab.deployment().Status), "waiting");
}
