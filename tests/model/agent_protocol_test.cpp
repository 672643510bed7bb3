// The agent protocol's JSON: optional members left out while absent, the plan's defaults when
// the server leaves members out, and a full plan read back as it was written.
#include <gtest/gtest.h>

#include "model/agent_protocol.h"
#include "model/json.h"

using namespace olvenk;
using namespace olvenk::model;

TEST(AgentProtocol, AbsentMembersAreLeftOutAndReadBackAsDefaults) {
  WinPEPlan waiting;
  waiting.Status = "waiting";
  waiting.DeploymentID = "d1";
  EXPECT_EQ(ToJSON(waiting),
            R"({"status":"waiting","message":"","deploymentId":"d1","diskIndex":-1,"confirmDisk":false})");

  // A plan without "diskIndex" leaves the choice to the agent, as a plan for an unassigned machine.
  WinPEPlan read;
  ASSERT_TRUE(FromJSON(R"({"status":"waiting","image":null})", read));
  EXPECT_EQ(read.DiskIndex, -1);
  EXPECT_FALSE(read.Image);
  EXPECT_FALSE(read.ConfirmedDisk);

  for (const char* bad :
       {R"({"image":"install.wim"})", R"({"confirmedDisk":{"index":"1"}})", R"({"diskIndex":true})"}) {
    WinPEPlan p;
    EXPECT_FALSE(FromJSON(bad, p)) << bad;
  }
}

TEST(AgentProtocol, PlansAndReportsRoundTrip) {
  WinPEPlan plan;
  plan.Status = "ready";
  plan.DeploymentID = "d1";
  plan.ComputerName = "ACME-1";
  plan.Image = AgentFileRef{"/api/agent/image", "install.wim", std::string(64, 'a'), 5 << 20, ""};
  plan.EditionIndex = 3;
  plan.DiskIndex = 1;
  plan.ConfirmDisk = true;
  plan.ConfirmedDisk = ConfirmedDisk{1, "S4EWNX0N123456", 0};
  plan.Drivers = AgentFileRef{"/api/agent/blob/b", "pack.cab", "b", 9, R"(expand.exe "{file}" -F:* "{dest}")"};
  std::string text = ToJSON(plan);
  EXPECT_NE(text.find(R"("confirmedDisk":{"index":1,"serial":"S4EWNX0N123456","sizeBytes":0})"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("firstboot"), std::string::npos);
  WinPEPlan back;
  ASSERT_TRUE(FromJSON(text, back));
  EXPECT_EQ(back, plan);

  FirstbootPlan fb;
  fb.DeploymentID = "d1";
  FirstbootApp app;
  app.ID = "a1";
  app.File = {"/api/agent/blob/c", "tool.msi", "c", 3, ""};
  app.SuccessCodes = {0, 3010};
  app.Detection = {"msi", "{GUID}", "", ""};
  fb.Apps = {app};
  fb.Scripts = {{"Stamp", "", "echo"}};
  fb.DriverMSI = AgentFileRef{"/api/agent/blob/d", "Surface.msi", "d", 4, ""};
  FirstbootPlan fbBack;
  ASSERT_TRUE(FromJSON(ToJSON(fb), fbBack));
  EXPECT_EQ(fbBack, fb);

  CompleteReport done{true, "", "068138-084161", "Windows 11 Pro 23H2 (build 22631.2861)", {"PCI\\VEN_8086"}};
  CompleteReport doneBack;
  ASSERT_TRUE(FromJSON(ToJSON(done), doneBack));
  EXPECT_EQ(doneBack, done);
}
