// The first-boot pieces: variables, the applications of the plan, scripts, the driver MSI and
// the step list.
#include <gtest/gtest.h>

#include "deploy/firstboot.h"
#include "deploy/messages.h"
#include "deploy/resolve.h"
#include "deploy/steps.h"
#include "records.h"

using namespace olvenk;
using namespace olvenk::deploy;
using namespace olvenk::deploy::testing;

namespace {

// Besides collecting the keys, this checks that each step starts as pending. A wrong status is
// reported, but the list is still returned for the comparison.
std::vector<std::string> keys(const std::vector<model::StepState>& steps) {
  std::vector<std::string> out;
  for (const auto& s : steps) {
    EXPECT_EQ(s.Status, "pending");
    out.push_back(s.Key);
  }
  return out;
}

}  // namespace

TEST(FirstbootVars, BuiltInsClientAndSecrets) {
  model::Client client;
  client.Name = "Acme Ltd";
  client.Code = "ACME";
  // Names are stored in upper case, which is how "Serial" comes to replace the built-in SERIAL:
  // the client's variables win over the built-ins.
  client.Variables = {{.Name = "site", .Value = "HQ"},
                      {.Name = "WifiKey", .Value = "enc:v1:good", .Secret = true},
                      {.Name = "broken", .Value = "enc:v1:bad", .Secret = true},
                      {.Name = "Serial", .Value = "overridden"}};
  // Stands in for decryption and opens exactly one value. The variable that cannot be opened keeps
  // its name with an empty value, so its placeholder expands to nothing instead of staying in the
  // text.
  OpenSecret open = [](std::string_view sealed) -> Result<std::string> {
    if (sealed == "enc:v1:good") return std::string("s3cret");
    return Fail("cannot open");
  };
  const Vars want = {{"COMPUTERNAME", "ACME-1"},
                     {"SERIAL", "overridden"},
                     {"CLIENT", "Acme Ltd"},
                     {"CLIENTCODE", "ACME"},
                     {"SITE", "HQ"},
                     {"WIFIKEY", "s3cret"},
                     {"BROKEN", ""}};
  EXPECT_EQ(FirstbootVars("ACME-1", "SN1", &client, open), want);
  // Without an opener secrets are empty; without a client only the two built-ins exist.
  EXPECT_EQ(FirstbootVars("ACME-1", "SN1", &client, nullptr).at("WIFIKEY"), "");
  EXPECT_EQ(FirstbootVars("PC-1", "SN1", nullptr, open), (Vars{{"COMPUTERNAME", "PC-1"}, {"SERIAL", "SN1"}}));
}

TEST(PlanFirstbootApps, VersionsArgumentsAndSkippedApps) {
  // Three kinds of application: chrome has a pilot version without arguments of its own, zoom has
  // only a production version, and vlc has no version at all.
  model::App chrome = MakeApp("chrome", 1);
  chrome.Versions = {{.ID = "c1", .Version = "120", .SilentArgs = "/version-args"},
                     {.ID = "c2", .Version = "121-beta"}};
  chrome.ProductionID = "c1";
  chrome.PilotID = "c2";
  chrome.SilentArgs = "/qn HOST={{computername}}";
  model::App zoom = MakeApp("zoom", 2);
  zoom.Versions = {{.ID = "z1", .Version = "5.0", .SilentArgs = "/quiet NAME={{COMPUTERNAME}}"}};
  zoom.ProductionID = "z1";  // no pilot: production even in the pilot ring
  zoom.OfficeXML = "<Configuration Site=\"{{SITE}}\"/>";
  model::App missing = MakeApp("vlc", 3);  // nothing uploaded yet
  const AppIndex apps = IndexApps({chrome, zoom, missing});
  const Vars vars = {{"COMPUTERNAME", "ACME-7"}, {"SITE", "HQ"}};

  // The IDs are given in reverse, so the expected order chrome, zoom, vlc can only come from the
  // phases 1, 2 and 3.
  model::Build build = MakeBuild("B", "", {"vlc", "zoom", "chrome"});
  build.Ring = "pilot";
  auto eff = Resolve({}, apps, build);
  ASSERT_TRUE(eff);
  // Added after Resolve, so that it is the planner that meets the unknown ID.
  eff->AppIDs.push_back("deleted-since");  // a missing application is left out altogether

  FirstbootApps plan = PlanFirstbootApps(*eff, apps, vars);
  ASSERT_EQ(plan.Install.size(), 2u);
  EXPECT_EQ(plan.Install[0].App->ID, "chrome");
  EXPECT_EQ(plan.Install[0].Version->ID, "c2");
  EXPECT_EQ(plan.Install[0].Args, "/qn HOST=ACME-7");
  EXPECT_EQ(plan.Install[1].App->ID, "zoom");
  EXPECT_EQ(plan.Install[1].Version->ID, "z1");
  EXPECT_EQ(plan.Install[1].Args, "/quiet NAME=ACME-7");  // the app has none: the version's
  EXPECT_EQ(plan.Install[1].OfficeXML, "<Configuration Site=\"HQ\"/>");

  // Results also covers what is not installed: vlc is missing from Install but appears here as
  // skipped, with its reason. The unknown ID gets no entry in either list. The version shown is
  // the readable one, such as 121-beta, not the ID c2.
  const std::vector<model::AppResult> results = {
      {"chrome", "App chrome", "121-beta", "pending", 0, "", 0},
      {"zoom", "App zoom", "5.0", "pending", 0, "", 0},
      {"vlc", "App vlc", "", "skipped", 0, msg::kNoInstaller, 0},
  };
  EXPECT_EQ(plan.Results, results);
}

TEST(FirstbootPlan, ScriptsAndDriverMSI) {
  const std::vector<model::Script> scripts = {{"rename", "", "Rename-Computer {{COMPUTERNAME}}"},
                                              {"plain", "late", "echo ok"}};
  auto expanded = ExpandScripts(scripts, {{"COMPUTERNAME", "ACME-7"}});
  ASSERT_EQ(expanded.size(), 2u);
  EXPECT_EQ(expanded[0].Body, "Rename-Computer ACME-7");
  // Compared as a whole, so a script without placeholders must come through with every field
  // unchanged.
  EXPECT_EQ(expanded[1], scripts[1]);

  model::DriverPack pack;
  pack.ExtractCmd = "firstboot-msi";
  pack.Versions = {{.ID = "p1", .FileName = "surface.msi"}, {.ID = "p2", .FileName = "surface-pilot.msi"}};
  pack.ProductionID = "p1";
  pack.PilotID = "p2";
  ASSERT_NE(FirstbootDriverMSI(pack), nullptr);
  // The production version is used although a pilot exists; this function takes no ring.
  EXPECT_EQ(FirstbootDriverMSI(pack)->ID, "p1");
  pack.ProductionID = "gone";
  // A production ID that names no version gives null and does not fall back to the pilot p2.
  EXPECT_EQ(FirstbootDriverMSI(pack), nullptr);
  // Restored first, so that the null below can only come from the extract command.
  pack.ProductionID = "p1";
  pack.ExtractCmd = "zip";
  EXPECT_EQ(FirstbootDriverMSI(pack), nullptr);
}

TEST(Steps, DependOnTheEffectiveBuild) {
  const std::vector<std::string> fixed = {"identify", "disk", "image", "drivers", "configure", "setup"};
  // Puts the optional steps between the fixed ones and "finish", the only place where they may
  // appear.
  auto with = [&](std::vector<std::string> extra) {
    auto all = fixed;
    all.insert(all.end(), extra.begin(), extra.end());
    all.push_back("finish");
    return all;
  };
  Effective empty;
  Effective withApps;
  withApps.AppIDs = {"a"};
  Effective withScript;
  withScript.Scripts = {{"s", "", "echo"}};
  Effective withTweak;
  // A tweak without any script is enough to bring in the "scripts" step.
  withTweak.Tweaks.DisableFastStartup = true;
  Effective both = withApps;
  both.Tweaks.EnableRDP = true;

  // Without a build the list is the same as for an empty one, so callers may ask for the steps
  // before a build is known.
  EXPECT_EQ(keys(Steps(nullptr)), with({}));
  EXPECT_EQ(keys(Steps(&empty)), with({}));
  EXPECT_EQ(keys(Steps(&withApps)), with({"apps"}));
  EXPECT_EQ(keys(Steps(&withScript)), with({"scripts"}));
  EXPECT_EQ(keys(Steps(&withTweak)), with({"scripts"}));
  EXPECT_EQ(keys(Steps(&both)), with({"apps", "scripts"}));
  EXPECT_EQ(Steps(nullptr).front().Name, "Identify hardware");
  // The six fixed steps take positions 0 to 5, so the first optional one is at 6.
  EXPECT_EQ(Steps(&both)[6].Name, "Install applications");
}
