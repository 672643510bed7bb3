/*
 * Checks how a machine's deployment turns into what its agents receive: the imaging plan from
 * AgentSession, the first-boot plan from FirstbootPlan and the list from AgentChoices. Lab opens
 * an app with one image, client and build, assigned() takes a machine through hello and
 * assignment, and most tests then ask for plans with the resulting deployment. Making a plan also
 * changes the stored deployment, for instance its password, driver pack or app results, so the
 * tests read the record from the store again instead of relying on their own copy.
 */
#include <boost/json.hpp>
#include <filesystem>
#include <gtest/gtest.h>

#include "core/app.h"
#include "core/deployments/deployments.h"
#include "core/deployments/plans.h"
#include "model/json.h"
#include "testing/app_fixture.h"

using namespace olvenk;
using olvenk::testing::AppFixture;
namespace json = boost::json;

namespace {

struct Lab : AppFixture {
  model::Client client;
  model::Build build;
  model::Image image;

  Lab() {
    EXPECT_TRUE(open());
    image.Name = "Windows 11";
    image.Status = model::ImageStatus::kReady;
    image.InstallFile = "sources/install.wim";
    image.InstallSize = 5000;
    // The two editions differ in Windows version, so a test can move from Windows 11 to Windows 10
    // by setting the build's EditionIndex to 2.
    image.Editions = {{1, "Windows 11 Pro", "Professional", "amd64", "10.0.22631", 1, ""},
                      {2, "Windows 10 Pro", "Professional", "amd64", "10.0.19045", 1, ""}};
    EXPECT_TRUE(app->Images->Put(image));
    client.Name = "Acme";
    client.LocalAdmin = "acmeadmin";
    client.Variables = {{"SITE", "Leeds", false, false}};
    EXPECT_TRUE(app->Clients->Put(client));
    build.Name = "Standard";
    // The image has to be stored first: this copies the ID it has after Put.
    build.ImageID = image.ID;
    EXPECT_TRUE(app->Builds->Put(build));
  }

  // Returns a copy of the deployment as the assignment left it; later changes in the store do not
  // reach it. The last two characters of serial become the fifth byte of the MAC, SN21 giving
  // 52:54:00:00:21:01, so serial needs at least two characters, and machines in one lab need
  // different endings to get different MACs.
  model::Deployment assigned(const std::string& serial) {
    model::Hardware h;
    h.Serial = serial;
    h.MAC = "52:54:00:00:" + serial.substr(serial.size() - 2) + ":01";
    // The boot session is made for the same MAC that the hello reports, and its token is what the
    // hello presents.
    auto token = app->BootSessionTable().Create(h.MAC, app->Now());
    h.Manufacturer = "Dell Inc.";
    // The driver test lists this value in its pack's MatchKeys.
    h.SKU = "0A1B";
    auto hello = core::AgentHello(*app, token, h);
    EXPECT_TRUE(hello);
    auto d = core::AssignDeployment(*app, hello->deployment.ID, client.ID, build.ID, "", "x");
    EXPECT_TRUE(d) << d.error().Message();
    return *d;
  }

  // An empty hash leaves that ring without a version. With only prodSha the app has 1.0 in
  // production, with pilotSha it also has 2.0 as pilot, and with neither it exists without any
  // installer. The ID is built from name, so names must differ within one lab.
  model::App installer(const std::string& name, const std::string& prodSha, const std::string& pilotSha) {
    model::App a;
    a.Name = name;
    a.InstallerType = "msi";
    // One placeholder is filled from the machine and the other from the client's variables, where
    // SITE is Leeds.
    a.SilentArgs = "/qn NAME={{computername}} SITE={{SITE}}";
    a.ID = "app-" + name;
    if (!prodSha.empty()) {
      a.Versions.push_back({"vp", "1.0", prodSha, name + ".msi", 10, "upload", "", "", {}, ""});
      a.ProductionID = "vp";
    }
    if (!pilotSha.empty()) {
      a.Versions.push_back({"vq", "2.0", pilotSha, name + "-2.msi", 11, "upload", "", "", {}, ""});
      a.PilotID = "vq";
    }
    EXPECT_TRUE(app->Apps->Put(a));
    return a;
  }
};

}  // namespace

TEST(Plans, SessionPlanForAReadyMachine) {
  Lab lab;
  auto d = lab.assigned("SN01");
  auto p = core::AgentSession(*lab.app, d);
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ(p->Status, "ready");
  EXPECT_EQ(p->EditionIndex, 1);  // 0 in the build is sent as 1
  EXPECT_EQ(p->Arch, "amd64");
  EXPECT_EQ(p->Image->FileName, "install.wim");
  EXPECT_TRUE(p->ConfirmDisk);
  EXPECT_NE(p->Unattend.find("<Name>acmeadmin</Name>"), std::string::npos);
  auto stored = *lab.app->Deployments->Get(d.ID);
  ASSERT_FALSE(stored.AdminPassword.empty());
  // The stored value has to be opened before it can be compared; the answer file carries the plain
  // password.
  std::string pw = *lab.app->Secrets.Open(stored.AdminPassword);
  EXPECT_EQ(pw.size(), 16u);
  // The same password on every plan, also once the machine is running.
  core::ProgressReport r;
  r.status = "running";
  // From here on stored is the running deployment, so the next plan is asked for in that state.
  stored = *core::AgentProgress(*lab.app, stored, r);
  auto again = core::AgentSession(*lab.app, stored);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Status, "ready");
  EXPECT_NE(again->Unattend.find(pw), std::string::npos);
  auto j = json::parse(model::ToJSON(*again)).as_object();
  EXPECT_EQ(j.at("firstboot").at("url").as_string(), "/boot/agent/olvenk-firstboot.exe");
  // No driver pack is stored in this lab, and the key is then left out of the JSON altogether.
  EXPECT_FALSE(j.contains("drivers"));
  EXPECT_EQ(j.at("diskIndex").as_int64(), 0);
}

TEST(Plans, NoPlanWhileItsNewPasswordCannotBeKept) {
  // The machine would get an administrator password nobody could look up later.
  Lab lab;
  auto d = lab.assigned("SN02");
  // A directory with this name stands where the store wants to write its temporary file, which
  // makes saving fail.
  const std::string obstacle = lab.data("db/deployments.json.tmp");
  std::filesystem::create_directory(obstacle);
  // Proves that the obstacle works; otherwise the refusal below could have another cause.
  ASSERT_FALSE(lab.app->DB->Flush());
  auto refused = core::AgentSession(*lab.app, d);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(store::kCannotSave)) << refused.error().Message();

  std::filesystem::remove(obstacle);
  ASSERT_TRUE(lab.app->DB->Flush());
  // The refusal is not final: the same deployment gets its plan once saving works, and the
  // password in the answer file is the one that was stored.
  auto p = core::AgentSession(*lab.app, d);
  ASSERT_TRUE(p) << p.error().Message();
  auto stored = lab.app->Deployments->Get(d.ID);
  ASSERT_TRUE(stored && !stored->AdminPassword.empty());
  EXPECT_NE(p->Unattend.find(*lab.app->Secrets.Open(stored->AdminPassword)), std::string::npos);
}

TEST(Plans, AnswerFileSpeaksTheImagesLanguage) {
  // A German customer on an English image: setup shows English, the machine's settings are German.
  Lab lab;
  // Editions[0] has index 1, the edition used when the build names none, so its language is the
  // one that counts here.
  lab.image.Editions[0].Language = "en-US";
  EXPECT_TRUE(lab.app->Images->Put(lab.image));
  lab.client.Locale = "de-DE";
  EXPECT_TRUE(lab.app->Clients->Put(lab.client));
  auto p = core::AgentSession(*lab.app, lab.assigned("SN31"));
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_NE(p->Unattend.find("<UILanguage>en-US</UILanguage>"), std::string::npos);
  EXPECT_EQ(p->Unattend.find("<UILanguage>de-DE</UILanguage>"), std::string::npos);
  EXPECT_NE(p->Unattend.find("<UserLocale>de-DE</UserLocale>"), std::string::npos);
}

TEST(Plans, SlotLimitQueuesReadyMachinesOnly) {
  Lab lab;
  lab.app->UpdateSettings([](model::Settings& s) { s.MaxConcurrent = 2; });
  std::vector<model::Deployment> ds;
  for (const char* sn : {"SN11", "SN12", "SN13"}) ds.push_back(lab.assigned(sn));
  core::ProgressReport running;
  running.status = "running";
  // The returned deployment replaces the old copy, because the later calls need the one that is
  // running.
  ds[0] = *core::AgentProgress(*lab.app, ds[0], running);
  ds[1] = *core::AgentProgress(*lab.app, ds[1], running);
  auto p = core::AgentSession(*lab.app, ds[2]);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Status, "queued");
  EXPECT_EQ(p->Message, "Waiting for a free slot (2 machines are imaging)");
  // Queued is only the answer to the agent. The stored status stays ready, so the machine can
  // simply ask again.
  EXPECT_EQ(model::Text(lab.app->Deployments->Get(ds[2].ID)->Status), "ready");
  EXPECT_EQ(core::AgentSession(*lab.app, ds[0])->Status, "ready");  // running is never queued
  core::CompletionReport done;
  done.success = true;
  // One of the two running machines finishes, which leaves 1 of 2 slots taken, and the unchanged
  // ds[2] now gets its plan.
  ASSERT_TRUE(core::AgentComplete(*lab.app, ds[0], done));
  EXPECT_EQ(core::AgentSession(*lab.app, ds[2])->Status, "ready");
}

TEST(Plans, DriverChoiceAndBlobAccess) {
  Lab lab;
  model::DriverPack pack;
  pack.Manufacturer = "Dell";
  pack.Model = "Latitude";
  pack.MatchKeys = {"0A1B"};
  pack.OS = "win10";
  pack.ExtractCmd = "{file} /s /e={dest}";
  // Each blob gets a hash of one repeated character, so the checks below can tell them apart: d is
  // the driver pack, a the app in the build and b the app outside it.
  pack.Versions = {{"dv1", "A01", std::string(64, 'd'), "lat.exe", 99, "", {}}};
  pack.ProductionID = "dv1";
  EXPECT_TRUE(lab.app->Drivers->Put(pack));
  auto fx = lab.installer("fx", std::string(64, 'a'), "");
  lab.installer("other", std::string(64, 'b'), "");
  (void)lab.app->Builds->Update(lab.build.ID, [&](model::Build& b) -> Status {
    // The app named other is stored but belongs to no build of this machine, so its blob must be
    // refused below.
    b.Apps = {fx.ID};
    b.EditionIndex = 2;  // Windows 10: packs for win10 match although the setting says win11
    return {};
  });
  auto d = lab.assigned("SN21");
  auto p = core::AgentSession(*lab.app, d);
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->Drivers);
  EXPECT_EQ(p->Drivers->URL, "/api/agent/blob/" + std::string(64, 'd'));
  EXPECT_EQ(p->Drivers->Extract, "{file} /s /e={dest}");
  // AgentSession recorded the chosen pack in the store, and the local copy is older than that.
  // blobAllowed gets the deployment passed in, so it needs the fresh one.
  d = *lab.app->Deployments->Get(d.ID);
  EXPECT_EQ(d.DriverPackID, pack.ID);
  EXPECT_TRUE(core::blobAllowed(*lab.app, d, std::string(64, 'd')));
  EXPECT_TRUE(core::blobAllowed(*lab.app, d, std::string(64, 'a')));
  EXPECT_FALSE(core::blobAllowed(*lab.app, d, std::string(64, 'b')));

  (void)lab.app->Builds->Update(lab.build.ID, [&](model::Build& b) -> Status {
    b.Drivers = "none";
    return {};
  });
  // A second machine is used because the first one's record already names a pack.
  auto d2 = lab.assigned("SN22");
  auto p2 = core::AgentSession(*lab.app, d2);
  EXPECT_FALSE(p2->Drivers);
  EXPECT_TRUE(lab.app->Deployments->Get(d2.ID)->DriverPackID.empty());
}

TEST(Plans, FirstbootPlanRingsSkipsAndKeepsResults) {
  Lab lab;
  auto both = lab.installer("both", std::string(64, '1'), std::string(64, '2'));
  auto prodOnly = lab.installer("prod", std::string(64, '3'), "");
  auto none = lab.installer("none", "", "");
  (void)lab.app->Builds->Update(lab.build.ID, [&](model::Build& b) -> Status {
    b.Apps = {both.ID, prodOnly.ID, none.ID};
    // The pilot ring takes the pilot version where there is one and falls back to production
    // otherwise: both gives 2.0, prod gives 1.0, and none has nothing to give.
    b.Ring = "pilot";
    // Upper case here and lower case in the installer's arguments: both spellings must yield the
    // computer name.
    b.Scripts = {{"Hello", "firstboot", "echo {{COMPUTERNAME}}"}};
    return {};
  });
  auto d = lab.assigned("SN31");
  auto made = core::FirstbootPlan(*lab.app, d);
  ASSERT_TRUE(made) << made.error().Message();
  auto plan = json::parse(model::ToJSON(*made)).as_object();
  auto& apps = plan.at("apps").as_array();
  // Three apps in the build but two in the plan: the one without an installer is not sent, and the
  // stored deployment lists it as skipped with the reason.
  ASSERT_EQ(apps.size(), 2u);
  EXPECT_EQ(apps[0].at("version").as_string(), "2.0");  // the pilot version
  EXPECT_EQ(apps[1].at("version").as_string(), "1.0");
  EXPECT_EQ(apps[0].at("args").as_string(), "/qn NAME=" + d.ComputerName + " SITE=Leeds");
  EXPECT_EQ(apps[0].at("file").at("url").as_string(), "/api/agent/blob/" + std::string(64, '2'));
  EXPECT_EQ(plan.at("scripts").as_array()[0].at("body").as_string(), "echo " + d.ComputerName);
  EXPECT_EQ(plan.at("finish").as_string(), "logon");
  EXPECT_FALSE(plan.contains("driverMsi"));

  auto stored = *lab.app->Deployments->Get(d.ID);
  EXPECT_EQ(model::Text(stored.Status), "firstboot");
  ASSERT_EQ(stored.Apps.size(), 3u);
  EXPECT_EQ(stored.Apps[2].Status, "skipped");
  EXPECT_EQ(stored.Apps[2].Message, "No installer has been uploaded or downloaded yet");
  // The machine reports one app and then asks for the plan a second time. Building it again must
  // not reset the result that is already recorded.
  ASSERT_TRUE(core::AgentAppResult(*lab.app, stored, {both.ID, "both", "2.0", "installed", 0, "", 5}));
  ASSERT_TRUE(core::FirstbootPlan(*lab.app, stored));
  EXPECT_EQ(lab.app->Deployments->Get(d.ID)->Apps[0].Status, "installed");

  (void)lab.app->Builds->Delete(lab.build.ID);
  // stored still refers to the deleted build, so the plan fails with a message that says why.
  EXPECT_EQ(core::FirstbootPlan(*lab.app, stored).error().Message(), "the assigned build was deleted");
}

TEST(Plans, ChoicesListClientsWithBuilds) {
  Lab lab;
  model::Client archived;
  archived.Name = "Gone";
  archived.Archived = true;
  EXPECT_TRUE(lab.app->Clients->Put(archived));
  model::Build shared;
  shared.Name = "Alpha shared";
  // Stored after Standard but expected before it, as in an order by name.
  EXPECT_TRUE(lab.app->Builds->Put(shared));
  auto j = json::parse(model::ToJSON(core::AgentChoices(*lab.app))).as_object();
  auto& clients = j.at("clients").as_array();
  // Two clients are stored, but the archived one is not offered.
  ASSERT_EQ(clients.size(), 1u);
  auto& builds = clients[0].at("builds").as_array();
  ASSERT_EQ(builds.size(), 2u);
  EXPECT_EQ(builds[0].at("name").as_string(), "Alpha shared");
}
