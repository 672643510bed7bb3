// The first-boot agent when a file it must write cannot be written: an Office installer whose
// configuration cannot be written is not started (it would install whatever it finds), and a
// script that cannot be written is not run (a file left from an earlier try could be); both are
// reported failed and the deployment goes on to its end.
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

TEST(FirstbootWrites, WhatCannotBeWrittenIsNotRunAndIsReportedFailed) {
  ImagingLab lab;
  auto blob = lab.store("office setup");
  model::App office;
  office.Name = "Office";
  office.InstallerType = "office";
  office.OfficeXML = "<Configuration><Add/></Configuration>";
  office.Versions.resize(1);
  office.Versions[0] = {"v1", "1.0", blob.sha256, "setup.exe", blob.size};
  office.ProductionID = "v1";
  ASSERT_TRUE(lab.app->Apps->Put(office));
  lab.build.Apps = {office.ID};
  lab.build.Scripts = {{"Stamp", "", "Set-Content C:\\stamp.txt done"}};
  ASSERT_TRUE(lab.app->Builds->Put(lab.build));
  model::Deployment d;
  const std::string token = lab.finishedWindowsPE(d, "ACME-7");

  TempDir dir;
  FakeSystem win{dir / "win"};
  auto curl = agentlib::NewCurlTransport();
  const std::string base = agentlib::FirstbootAgent(win, *curl).Base();
  WriteText(win.Local(base + "\\deploy.json"), agentlib::EncodeDeployConfig({lab.base, token}));
  // Folders stand where the configuration and the script would go, so neither can be written.
  fs::create_directories(win.Local(base + "\\cache\\configuration.xml\\in-the-way"));
  fs::create_directories(win.Local(base + "\\script-after-apps-0.ps1\\in-the-way"));
  std::vector<std::string> powershell;
  win.Handle("powershell.exe", [&](FakeSystem&, const FakeSystem::Command& c) {
    for (const auto& a : c.args) powershell.push_back(a);
    return winsys::RunResult{};
  });

  auto st = agentlib::FirstbootAgent(win, *curl).RunService();
  ASSERT_TRUE(st) << st.error().Message();

  auto stored = *lab.app->Deployments->Get(d.ID);
  ASSERT_EQ(stored.Apps.size(), 1u);
  EXPECT_EQ(stored.Apps[0].Status, "failed");
  EXPECT_TRUE(stored.Apps[0].Message.starts_with("could not write the installer's configuration: "))
      << stored.Apps[0].Message;
  EXPECT_TRUE(win.CommandsOf(base + "\\cache\\setup.exe").empty()) << "the installer was started";
  for (const auto& a : powershell) EXPECT_EQ(a.find("script-after-apps-0.ps1"), std::string::npos) << a;
  EXPECT_EQ(model::Text(stored.Status), "done") << stored.Message;
}
