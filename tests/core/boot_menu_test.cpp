#include <gtest/gtest.h>

#include "core/app.h"
#include "core/boot_menu.h"
#include "core/deployments.h"
#include "testing/app_fixture.h"

using namespace olvenk;
using olvenk::testing::AppFixture;
using olvenk::testing::WriteText;

namespace {
struct Lab : AppFixture {
  static constexpr std::uint8_t bytes[] = {'M', 'Z'};
  model::Image image;
  Lab() {
    core::OpenOptions o;
    o.agentFiles = {{"olvenk-agent.exe", bytes}, {"olvenk-firstboot.exe", bytes}};
    EXPECT_TRUE(open(o));
    app->UpdateSettings([](model::Settings& s) {
      s.ServerIP = "10.0.0.1";
      s.MenuTimeout = 12;
    });
    image.Name = "Win 11";
    image.Status = "ready";
    image.Dir = "imgdir";
    app->Images->Put(image);
  }
  model::Hardware hw(const char* mac) {
    model::Hardware h;
    h.MAC = mac;
    h.Manufacturer = "HP";
    h.Model = "Elite\"Book\"; 840";
    return h;
  }
};
}  // namespace

TEST(BootMenu, DeployNeedsImageWimbootAndAgents) {
  Lab lab;
  std::string m = core::BootMenuFor(*lab.app, "pcbios", lab.hw("52-54-00-00-00-01"));
  EXPECT_NE(m.find("menu OLVENK  -  HP EliteBook 840\n"), std::string::npos) << m;
  EXPECT_NE(m.find("Import a Windows ISO in OLVENK to enable deployments"), std::string::npos);  // no wimboot yet
  EXPECT_NE(m.find("--default local"), std::string::npos);
  EXPECT_EQ(lab.app->Devices->Count(), 1u);

  WriteText(lab.boot.ContentDir + "/boot/wimboot", "w");
  m = core::BootMenuFor(*lab.app, "pcbios", lab.hw("52:54:00:00:00:01"));
  EXPECT_NE(m.find("choose --timeout 12000 --default deploy selected"), std::string::npos) << m;
  EXPECT_NE(m.find("item setup-" + lab.image.ID + " Win 11\n"), std::string::npos);
  EXPECT_EQ(lab.app->Devices->Count(), 1u);
}

TEST(BootMenu, WinPEScriptInjectsAFreshSession) {
  Lab lab;
  WriteText(lab.boot.ContentDir + "/images/imgdir/bootmgr", "b");
  auto s = core::WinPEScriptFor(*lab.app, "52-54-00-00-00-09", "", false);
  ASSERT_TRUE(s) << s.error().message();
  auto at = s->find("/boot/agent/olvenk.json?s=");
  ASSERT_NE(at, std::string::npos);
  std::string token = s->substr(at + 26, 52);
  auto session = lab.app->BootSessionTable().Find(token, lab.app->Now());
  ASSERT_TRUE(session);
  EXPECT_EQ(session->MAC, "52:54:00:00:00:09");
  EXPECT_NE(s->find("initrd -n bootmgr"), std::string::npos);
  auto setup = core::WinPEScriptFor(*lab.app, "", lab.image.ID, true);
  ASSERT_TRUE(setup);
  EXPECT_EQ(setup->find("olvenk.json"), std::string::npos);
  model::Image importing;
  importing.Status = "importing";
  lab.app->Images->Put(importing);
  EXPECT_EQ(core::WinPEScriptFor(*lab.app, "", importing.ID, true).error().message(), "that Windows image is not ready");
}
