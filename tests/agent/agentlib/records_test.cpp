// The agents' JSON: a first-boot plan as the server writes it, state.json round trips, and reports.
#include <gtest/gtest.h>

#include "agentlib/records.h"

using namespace olvenk;
using namespace olvenk::agentlib;

namespace {

// Checks the JSON the agents exchange with the server and the state they keep, comparing exact
// text where the layout matters. One sample plan is decoded, placed in a state, encoded and
// decoded again, so a field lost on either side shows up. Malformed plans must give an error with
// a fixed opening, and progress reports must leave out their empty members.
const char* kPlan = R"({"deploymentId":"d1","computerName":"ACME-1","apps":[{"id":"a1","name":"7-Zip","version":"23.01",
"file":{"url":"/api/agent/blob/ab12","fileName":"7z.msi","sha256":"ab12","size":1500},"type":"msi","args":"/qn",
"successCodes":[0,3010],"reboot":"end","detection":{"type":"msi","value":"{23170F69}","path":"","version":""},
"timeoutMinutes":0}],"scripts":[{"name":"Clock","phase":"","body":"w32tm /resync"}],
"tweaks":{"removeConsumerApps":false,"disableConsumerFeatures":true,"highPerformancePower":false,"enableNetFx3":false,
"disableFastStartup":false,"enableRdp":true,"enableBitLocker":false},"finish":"restart",
"driverMsi":{"url":"/api/agent/blob/cd34","fileName":"Surface.msi","sha256":"cd34","size":9}})";

}  // namespace

TEST(Records, FirstbootPlanAndStateRoundTrip) {
  auto plan = DecodeFirstbootPlan(kPlan);
  ASSERT_TRUE(plan) << plan.error().Message();
  ASSERT_EQ(plan->Apps.size(), 1u);
  EXPECT_EQ(plan->Apps[0].File.URL, "/api/agent/blob/ab12");
  EXPECT_EQ(plan->Apps[0].SuccessCodes, (std::vector<std::int64_t>{0, 3010}));
  EXPECT_EQ(plan->Apps[0].Detection.Value, "{23170F69}");
  EXPECT_EQ(plan->Scripts.at(0).Body, "w32tm /resync");
  EXPECT_TRUE(plan->Tweaks.EnableRDP);
  EXPECT_EQ(plan->DriverMSI->FileName, "Surface.msi");

  FirstbootState s;
  s.PlanJSON = kPlan;
  s.Plan = *plan;
  s.Done["a1"] = true;
  s.ScriptsDone["after-apps-0"] = true;
  s.Reboots = 2;
  s.BitLocker = "068138-084161-634887-146102-542399-718641-278212-157179";
  // This text is the reference twice: for the member order here and for the second encoding below.
  std::string text = EncodeState(s);
  // Members in their fixed order, indented by two spaces.
  std::vector<std::size_t> at;
  // The line break and exactly two spaces tie each key to the top level; a nested member of the
  // same name is indented deeper and does not match.
  for (auto key : {"\n  \"plan\": {", "\n  \"done\": {", "\n  \"scriptsDone\"", "\n  \"tweaksDone\": false",
                   "\n  \"rebootAtEnd\"", "\n  \"reboots\": 2", "\n  \"bitlocker\"", "\n  \"driverMsi\": false"}) {
    at.push_back(text.find(key));
    // Checked apart from the order, because npos is the largest value and a missing last key would
    // still count as sorted.
    EXPECT_NE(at.back(), std::string::npos) << key << "\n" << text;
  }
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
  auto back = DecodeState(text);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(back->Plan.Apps.at(0).Name, "7-Zip");
  EXPECT_EQ(back->Done, s.Done);
  EXPECT_EQ(back->ScriptsDone, s.ScriptsDone);
  EXPECT_EQ(back->Reboots, 2);
  EXPECT_EQ(back->BitLocker, s.BitLocker);
  // Encoding the decoded state must give the same text byte for byte, which also covers the fields
  // not compared one by one above.
  EXPECT_EQ(EncodeState(*back), text);

  // A state that never received a plan must survive the round trip too, and come back without one.
  FirstbootState empty;
  auto fresh = DecodeState(EncodeState(empty));
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->PlanJSON.empty());
}

TEST(Records, WrongShapesAreErrors) {
  // The first is no JSON at all; the others parse but hold a string, a number or an array where
  // another type belongs.
  for (std::string bad : {"not json", R"({"apps":"none"})", R"({"apps":[{"file":7}]})", R"({"tweaks":[1]})"}) {
    auto p = DecodeFirstbootPlan(bad);
    ASSERT_FALSE(p) << bad;
    EXPECT_TRUE(p.error().Message().starts_with("the server's reply was not understood: ")) << p.error().Message();
  }
  // A plan without an image still decodes: the image stays unset, and the -1 disk index comes
  // through unchanged.
  auto plan =
      DecodeWinPEPlan(R"({"status":"waiting","message":"m","deploymentId":"d","diskIndex":-1,"confirmDisk":false})");
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->DiskIndex, -1);
  EXPECT_FALSE(plan->Image);
}

TEST(Records, ProgressReportsOfBothAgents) {
  // The last field is the log; empty here, so the JSON has no "log" member.
  ProgressReport winpe{"disk", "running", 4, "Prepare disk", "running", {}};
  EXPECT_EQ(EncodeProgress(winpe),
            R"({"step":"disk","state":"running","progress":4,"message":"Prepare disk","status":"running"})");
  ProgressReport winpeLater{"disk", "done", 5, "Disk ready", "", {"Partitioning disk 0 (UEFI/GPT)"}};
  // The empty status is left out this time. The raw string needs the j delimiter because the log
  // text contains a parenthesis followed by a quote, which would end a plain one.
  EXPECT_EQ(
      EncodeProgress(winpeLater),
      R"j({"step":"disk","state":"done","progress":5,"message":"Disk ready","log":["Partitioning disk 0 (UEFI/GPT)"]})j");
  // An empty log is left out for the first-boot agent as well; the server reads both the same.
  ProgressReport firstboot{"scripts", "running", -1, "Running script: Clock", "firstboot", {}};
  // A progress of -1 is written like any other number, not dropped.
  EXPECT_EQ(
      EncodeProgress(firstboot),
      R"({"step":"scripts","state":"running","progress":-1,"message":"Running script: Clock","status":"firstboot"})");
}
