// The install image and the first-boot agent checked against the digests the plan carries: a copy
// that differs from what the server recorded at import is deleted and the deployment fails before
// anything is applied.
#include <gtest/gtest.h>

#include "agentlib/curl/curl_transport.h"
#include "agentlib/winpe_agent.h"
#include "imaging_lab.h"
#include "winsys/sha256.h"

using namespace olvenk;
using namespace olvenk::testing;
using winsys::FakeSystem;

namespace {

std::string sha(std::string_view s) {
  winsys::Sha256 h;
  h.Update(s);
  return h.HexDigest();
}

}  // namespace

TEST(WinPEImageCheck, DownloadsMatchTheRecordedDigests) {
  struct Case {
    const char* name;
    bool imageMatches;
  } cases[] = {{"the image the server recorded", true}, {"an image changed on disk since its import", false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ImagingLab lab;
    const std::string wim = ReadText(lab.boot.ContentDir + "/images/win11/sources/install.wim");
    (void)lab.app->Images->Update(lab.image.ID, [&](model::Image& x) -> Status {
      x.InstallSHA256 = k.imageMatches ? sha(wim) : sha(wim + "x");
      return {};
    });
    TempDir dir;
    FakeSystem pe(dir / "pe");
    BootWindowsPE(pe, lab.agentConfig(), OneInternalDisk());
    std::string stopped;
    Attend(pe, [&](const std::string& page) -> std::optional<std::string> {
      if (Contains(page, "Waiting for a client and build")) lab.assign();
      if (!Contains(page, "OLVENK stopped")) return std::nullopt;
      stopped = page;
      return "R";
    });
    auto http = agentlib::NewCurlTransport();
    agentlib::WinPEAgent agent(pe, *http);
    agent.Run();

    EXPECT_EQ(pe.Unanswered(), std::vector<std::string>{});
    auto d = lab.deployment();
    if (k.imageMatches) {
      EXPECT_EQ(model::Text(d.Status), "running");
      // The first-boot agent arrived whole as well: the plan carries the digest of the program's copy.
      EXPECT_EQ(ReadText(pe.Local("W:\\ProgramData\\OLVENK\\olvenk-firstboot.exe")), "MZ");
      EXPECT_EQ(pe.CommandsOf("dism.exe").size(), 1u);
    } else {
      EXPECT_EQ(model::Text(d.Status), "failed");
      EXPECT_EQ(d.Message,
                "downloading the Windows image failed: download of install.wim failed verification (hash mismatch)");
      EXPECT_TRUE(Contains(stopped, "deployment failed: downloading the Windows image failed")) << stopped;
      EXPECT_EQ(pe.CommandsOf("dism.exe"), std::vector<std::string>{});
      EXPECT_FALSE(std::filesystem::exists(pe.Local("W:\\olvenk\\install.wim")));
    }
  }
}
