/*
 * Builds iPXE menus and Windows PE start scripts for made-up machines and searches the text for
 * the lines that matter. Lab is the common start: an app with both agents, a fixed server address
 * and a ready image, but no wimboot, which a test writes when deploying should be possible.
 * BootMenuFor also records the machine as a device, and the tests use that record. The default
 * entry depends on what blocks a deployment and on how far the machine's last one got.
 */
#include <gtest/gtest.h>

#include "core/app.h"
#include "core/boot/boot_menu.h"
#include "core/deployments/deployments.h"
#include "deploy/steps.h"
#include "testing/app_fixture.h"

using namespace olvenk;
using olvenk::testing::AppFixture;
using olvenk::testing::WriteText;

namespace {
struct Lab : AppFixture {
  // Static, so the bytes outlive the options built in the constructor.
  static constexpr std::uint8_t bytes[] = {'M', 'Z'};
  model::Image image;
  Lab() {
    core::OpenOptions o;
    o.agentFiles = {{"olvenk-agent.exe", bytes}, {"olvenk-firstboot.exe", bytes}};
    EXPECT_TRUE(open(o));
    // MenuTimeout is in seconds and the menu's choose command takes milliseconds, so 12 shows up
    // below as 12000.
    app->UpdateSettings([](model::Settings& s) {
      s.ServerIP = "10.0.0.1";
      s.MenuTimeout = 12;
    });
    image.Name = "Win 11";
    image.Status = model::ImageStatus::kReady;
    image.Dir = "imgdir";
    EXPECT_TRUE(app->Images->Put(image));
  }
  model::Hardware hw(const char* mac) {
    model::Hardware h;
    h.MAC = mac;
    h.Manufacturer = "HP";
    // The quotes and the semicolon must not reach the script: the menu title reads "HP EliteBook
    // 840".
    h.Model = "Elite\"Book\"; 840";
    return h;
  }
};
}  // namespace

TEST(BootMenu, DeployNeedsImageWimbootAndAgents) {
  Lab lab;
  std::string m = core::BootMenuFor(*lab.app, "pcbios", lab.hw("52-54-00-00-00-01"));
  EXPECT_NE(m.find("menu OLVENK  -  HP EliteBook 840\n"), std::string::npos) << m;
  EXPECT_NE(m.find("item --gap     wimboot is missing: upload it under Settings > Network boot\n"), std::string::npos)
      << m;
  // One missing piece is enough to make the local disk the default, even with an image ready.
  EXPECT_NE(m.find("--default local"), std::string::npos);
  EXPECT_EQ(lab.app->Devices->Count(), 1u);

  WriteText(lab.boot.ContentDir + "/boot/wimboot", "w");
  m = core::BootMenuFor(*lab.app, "pcbios", lab.hw("52:54:00:00:00:01"));
  EXPECT_NE(m.find("choose --timeout 12000 --default deploy selected"), std::string::npos) << m;
  EXPECT_NE(m.find("item setup-" + lab.image.ID + " Win 11\n"), std::string::npos);
  // The first call wrote the MAC with dashes and the second with colons. Both mean the same
  // machine, so there is still one device.
  EXPECT_EQ(lab.app->Devices->Count(), 1u);
}

TEST(BootMenu, DeployBlockersNameEachMissingPiece) {
  using Keys = std::vector<std::string>;
  auto keys = [](core::App& app) {
    Keys out;
    for (const auto& b : core::DeployBlockers(app)) out.push_back(b.Key);
    return out;
  };
  Lab lab;
  EXPECT_EQ(keys(*lab.app), Keys{"wimboot"});
  auto b = core::DeployBlockers(*lab.app)[0];
  EXPECT_EQ(b.Reason + ": " + b.Fix, "wimboot is missing: upload it under Settings \xE2\x86\x92 Network boot");
  WriteText(lab.boot.ContentDir + "/boot/wimboot", "w");
  EXPECT_EQ(keys(*lab.app), Keys{});
  (void)lab.app->Images->Update(lab.image.ID, [](model::Image& i) -> Status {
    // Only a ready image counts, so taking the sole one back to importing brings up the "image"
    // blocker although its record still exists.
    i.Status = model::ImageStatus::kImporting;
    return {};
  });
  EXPECT_EQ(keys(*lab.app), Keys{"image"});
  std::string m = core::BootMenuFor(*lab.app, "efi", lab.hw("52:54:00:00:00:02"));
  EXPECT_NE(m.find("item --gap     no Windows image is ready: import a Windows ISO under Images and ISOs\n"),
            std::string::npos)
      << m;

  // A build without the agents says so too.
  AppFixture bare;
  ASSERT_TRUE(bare.open());
  // Several blockers come in a fixed order, which the comparison checks along with the keys.
  EXPECT_EQ(keys(*bare.app), (Keys{"image", "wimboot", "agents"}));
}

TEST(BootMenu, WinPEScriptInjectsAFreshSession) {
  Lab lab;
  WriteText(lab.boot.ContentDir + "/images/imgdir/bootmgr", "b");
  // With no image ID given, the script uses the ready image. The last argument is false for
  // starting the agent and true, further down, for plain Windows setup.
  auto s = core::WinPEScriptFor(*lab.app, "52-54-00-00-00-09", "", false);
  ASSERT_TRUE(s) << s.error().Message();
  auto at = s->find("/boot/agent/olvenk.json?s=");
  ASSERT_NE(at, std::string::npos);
  // The marker searched for is 26 characters long, and the 52 after it are the session token.
  std::string token = s->substr(at + 26, 52);
  auto session = lab.app->BootSessionTable().Find(token, lab.app->Now());
  ASSERT_TRUE(session);
  // The session holds the MAC with colons although the request used dashes.
  EXPECT_EQ(session->MAC, "52:54:00:00:00:09");
  EXPECT_NE(s->find("initrd -n bootmgr"), std::string::npos);
  auto setup = core::WinPEScriptFor(*lab.app, "", lab.image.ID, true);
  ASSERT_TRUE(setup);
  // Windows setup gets no session file, which is why that call works without a MAC.
  EXPECT_EQ(setup->find("olvenk.json"), std::string::npos);
  model::Image importing;
  importing.Status = model::ImageStatus::kImporting;
  EXPECT_TRUE(lab.app->Images->Put(importing));
  EXPECT_EQ(core::WinPEScriptFor(*lab.app, "", importing.ID, true).error().Message(),
            "that Windows image is not ready");
}

TEST(BootMenu, AMachineWhoseWindowsIsInstalledBootsItsDiskByDefault) {
  Lab lab;
  WriteText(lab.boot.ContentDir + "/boot/wimboot", "w");
  model::Client client;
  client.Name = "Acme";
  EXPECT_TRUE(lab.app->Clients->Put(client));
  model::Build build;
  build.Name = "Front desk";
  build.ClientID = client.ID;
  EXPECT_TRUE(lab.app->Builds->Put(build));
  (void)core::BootMenuFor(*lab.app, "pcbios", lab.hw("52:54:00:00:00:02"));
  // The menu call above has recorded the machine, so this finds its device.
  auto device = *lab.app->Devices->First([](const model::Device&) { return true; });

  model::Deployment d;
  d.DeviceID = device.ID;
  d.Hardware.MAC = "52:54:00:00:00:02";
  d.ClientID = client.ID;
  d.BuildID = build.ID;
  d.ComputerName = "ACME-7";
  d.Steps = deploy::Steps(nullptr);
  // The timeout tells two menus apart: 5000 when the machine has an assigned deployment, 12000
  // from the setting when it has none.
  struct Case {
    std::string status, setupStep, mac;
    std::string line, choose;
  } cases[] = {
      // Windows PE stopped before the image was on the disk: deploy as before.
      {"running", "pending", "52:54:00:00:00:02", "item deploy    Deploy Acme Front desk as ACME-7\n",
       "choose --timeout 5000 --default deploy selected"},
      {"running", "running", "52:54:00:00:00:02",
       "item deploy    Deploy again (installed): Acme Front desk as ACME-7\n",
       "choose --timeout 5000 --default local selected"},
      {"firstboot", "done", "52:54:00:00:00:02", "item deploy    Deploy again (installed): Acme Front desk as ACME-7\n",
       "choose --timeout 5000 --default local selected"},
      // A finished run that got past setup boots the disk too; the machine has no assignment.
      {"failed", "done", "52:54:00:00:00:02", "item deploy    Start OLVENK",
       "choose --timeout 12000 --default local selected"},
      // Another card's deployment is not this card's assignment.
      {"firstboot", "done", "52:54:00:00:00:03", "item deploy    Start OLVENK",
       "choose --timeout 12000 --default local selected"},
  };
  for (const auto& c : cases) {
    // Without an ID, Put stores a new record. Together with the DeleteWhere below, each case
    // starts with exactly one deployment.
    d.ID.clear();
    d.Status = model::FromText<model::DeploymentStatus>(c.status).value();
    // Only the deployment's MAC changes; the device and the machine asking for the menu stay at
    // 02. In the last case the two differ, so the assignment is not offered.
    d.Hardware.MAC = c.mac;
    // Steps other than setup stay "pending" throughout, so the setup step and the status alone
    // decide the outcome.
    for (auto& s : d.Steps) s.Status = s.Key == "setup" ? c.setupStep : "pending";
    lab.app->Deployments->DeleteWhere([](const model::Deployment&) { return true; });
    EXPECT_TRUE(lab.app->Deployments->Put(d));
    (void)lab.app->Devices->Update(device.ID, [&](model::Device& x) -> Status {
      // The ID is new in each round, so the device has to be pointed at it again before the menu
      // is built.
      x.LastDeploymentID = d.ID;
      return {};
    });
    std::string m = core::BootMenuFor(*lab.app, "pcbios", lab.hw("52:54:00:00:00:02"));
    EXPECT_NE(m.find(c.line), std::string::npos) << c.status << " " << c.setupStep << "\n" << m;
    EXPECT_NE(m.find(c.choose), std::string::npos) << c.status << " " << c.setupStep << "\n" << m;
  }
}

TEST(BootMenu, AWindowsPESessionNeedsTheMachinesCard) {
  Lab lab;
  // A session is tied to a MAC, so an unreadable one is refused before any script is made,
  // although the image is ready.
  auto s = core::WinPEScriptFor(*lab.app, "not-a-mac", "", false);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "OLVENK could not read this machine's network address.");
}
