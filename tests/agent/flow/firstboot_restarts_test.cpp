// The first-boot agent's guard against restart loops, against the real server: applications that
// ask for a restart every time get ten restarts; after that the agent logs each further request,
// still counts it, and goes on to the end without restarting.
#include <gtest/gtest.h>

#include <filesystem>

#include "agentlib/curl/curl_transport.h"
#include "agentlib/firstboot_agent.h"
#include "agentlib/records.h"
#include "imaging_lab.h"

using namespace olvenk;
using namespace olvenk::testing;
using winsys::FakeSystem;
namespace fs = std::filesystem;

TEST(FirstbootRestarts, MoreThanTenRequestsAreIgnored) {
  ImagingLab lab;
  constexpr int kApps = 12;
  for (int i = 1; i <= kApps; ++i) {
    auto blob = lab.store("installer " + std::to_string(i));
    model::App a;
    a.Name = fmt::format("App{:02}", i);
    a.InstallerType = "exe";
    a.SilentArgs = "/quiet";
    a.Versions.resize(1);
    a.Versions[0] = {"v1", "1.0", blob.sha256, a.Name + ".exe", blob.size};
    a.ProductionID = "v1";
    EXPECT_TRUE(lab.app->Apps->Put(a));
    lab.build.Apps.push_back(a.ID);
  }
  EXPECT_TRUE(lab.app->Builds->Put(lab.build));
  model::Deployment d;
  const std::string token = lab.finishedWindowsPE(d, "ACME-7");

  TempDir dir;
  FakeSystem win(dir / "win");
  auto http = agentlib::NewCurlTransport();
  const std::string base = agentlib::FirstbootAgent(win, *http).Base();
  WriteText(win.Local(base + "\\deploy.json"), agentlib::EncodeDeployConfig({lab.base, token}));
  // Every installer succeeds and asks for a restart (3010); it notes how many restarts the state
  // file had counted when it ran.
  std::vector<std::int64_t> rebootsSeen;
  win.Handle("cmd.exe", [&](FakeSystem& f, const FakeSystem::Command&) {
    auto st = agentlib::DecodeState(ReadText(f.Local(base + "\\state.json")));
    rebootsSeen.push_back(st ? st->Reboots : -1);
    return winsys::RunResult{3010, "", false};
  });

  // Each start of the service is one boot of the machine; it ends with the agent removing itself.
  int boots = 0;
  while (fs::exists(win.Local(base + "\\deploy.json")) && boots < 20) {
    ++boots;
    EXPECT_TRUE(agentlib::FirstbootAgent(win, *http).RunService());
  }

  EXPECT_EQ(boots, 11);
  EXPECT_EQ(win.CommandsOf("cmd.exe").size(), std::size_t{kApps});
  EXPECT_EQ(rebootsSeen, (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(
      win.CommandsOf("shutdown.exe"),
      std::vector<std::string>(10, "shutdown.exe /r /t 10 /c OLVENK is restarting this computer to continue setup"));
  std::string log = ReadText(win.Local(base + "\\firstboot.log"));
  std::size_t ignored = 0;
  for (auto at = log.find("too many reboots; continuing without restarting"); at != std::string::npos;
       at = log.find("too many reboots", at + 1)) {
    ++ignored;
  }
  EXPECT_EQ(ignored, 2u) << log;

  auto done = lab.app->Deployments->Get(d.ID);
  ASSERT_TRUE(done);
  EXPECT_EQ(model::Text(done->Status), "done");
  ASSERT_EQ(done->Apps.size(), std::size_t{kApps});
  for (const auto& a : done->Apps) {
    EXPECT_EQ(a.Status, "installed") << a.Name;
    EXPECT_EQ(a.ExitCode, 3010) << a.Name;
  }
}
