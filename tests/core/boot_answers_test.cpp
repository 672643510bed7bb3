/*
 * Checks which answer a network-booting machine gets, from its stored device, last deployment,
 * prestage and any open batch. The table test runs the same machines three times while the state
 * moves on: no batch, an open batch, then a full batch with new machines turned off. Each pass
 * builds on the one before, so their order matters. The other test goes through the Secure Boot
 * policy, whose Wanted uses up a one-time permission that BootAnswerFor only reads.
 */
#include <gtest/gtest.h>

#include "boot/dhcp/secure_boot_policy.h"
#include "core/app.h"
#include "core/boot/boot_answers.h"
#include "testing/app_fixture.h"

using namespace olvenk;
using olvenk::testing::AppFixture;

namespace {

// A machine the server has seen, with its last deployment in the given status ("" for none).
model::Device seen(AppFixture& f, const std::string& mac, const std::string& status, const std::string& serial = "",
                   bool setupReported = false) {
  model::Device d;
  d.MAC = mac;
  d.Serial = serial;
  // The first Put gives the device the ID that the deployment refers to; the second, below, stores
  // the link back to that deployment. EXPECT is used because ASSERT can't return from a function
  // with a result.
  EXPECT_TRUE(f.app->Devices->Put(d));
  if (status.empty()) return d;
  model::Deployment dep;
  dep.DeviceID = d.ID;
  dep.Hardware.MAC = mac;
  dep.Status = model::FromText<model::DeploymentStatus>(status).value();
  // The setup step is all that separates machine 03 from 04: both deployments are "running", but
  // once setup has been reported the machine gets no answer.
  dep.Steps = {{"image", "Apply image", "done"}, {"setup", "Windows setup", setupReported ? "running" : "pending"}};
  EXPECT_TRUE(f.app->Deployments->Put(dep));
  d.LastDeploymentID = dep.ID;
  EXPECT_TRUE(f.app->Devices->Put(d));
  return d;
}

}  // namespace

TEST(BootAnswers, OnlyMachinesWithSomethingToDo) {
  AppFixture f;
  ASSERT_TRUE(f.open());
  seen(f, "02:00:00:00:00:01", "done");
  seen(f, "02:00:00:00:00:02", "waiting");
  seen(f, "02:00:00:00:00:03", "running");
  seen(f, "02:00:00:00:00:04", "running", "", true);  // Windows is on the disk
  seen(f, "02:00:00:00:00:05", "firstboot");
  seen(f, "02:00:00:00:00:06", "failed");
  seen(f, "02:00:00:00:00:07", "done", "SN-PRE");
  seen(f, "02:00:00:00:00:08", "");
  model::Prestage bySerial, byMAC;
  // Differs in case from the device's "SN-PRE" and must still match. BootAnswerFor is given only a
  // MAC, so the serial comes from the stored device.
  bySerial.Serial = "sn-pre";
  byMAC.MAC = "02:00:00:00:00:99";
  ASSERT_TRUE(f.app->Prestages->Put(bySerial));
  ASSERT_TRUE(f.app->Prestages->Put(byMAC));

  using core::BootAnswer;
  struct Case {
    const char* mac;
    BootAnswer noBatch, openBatch, noNewMachines;  // without a batch, with one open, with new machines off
  } cases[] = {
      {"02:00:00:00:00:01", BootAnswer::kNone, BootAnswer::kNone, BootAnswer::kNone},  // imaged: not the batch's
      {"02:00:00:00:00:02", BootAnswer::kDeployment, BootAnswer::kDeployment, BootAnswer::kDeployment},
      {"02:00:00:00:00:03", BootAnswer::kDeployment, BootAnswer::kDeployment, BootAnswer::kDeployment},
      {"02:00:00:00:00:04", BootAnswer::kNone, BootAnswer::kNone, BootAnswer::kNone},
      {"02:00:00:00:00:05", BootAnswer::kNone, BootAnswer::kNone, BootAnswer::kNone},
      {"02:00:00:00:00:06", BootAnswer::kNone, BootAnswer::kBatch, BootAnswer::kNone},
      {"02:00:00:00:00:07", BootAnswer::kPrestage, BootAnswer::kPrestage, BootAnswer::kPrestage},
      {"02:00:00:00:00:08", BootAnswer::kNone, BootAnswer::kBatch, BootAnswer::kNone},
      {"02:00:00:00:00:99", BootAnswer::kPrestage, BootAnswer::kPrestage, BootAnswer::kPrestage},  // never seen
      {"02:00:00:00:00:aa", BootAnswer::kNewMachine, BootAnswer::kBatch, BootAnswer::kNone},
  };
  for (const auto& c : cases) EXPECT_EQ(core::BootAnswerFor(*f.app, c.mac), c.noBatch) << c.mac;

  // The open batch takes machines 06 (failed), 08 (no deployment) and aa (unknown). Waiting or
  // running deployments and prestages keep their own answer.
  model::Batch batch;
  batch.Mode = "count";
  batch.Count = 3;
  batch.Active = true;
  ASSERT_TRUE(f.app->Batches->Put(batch));
  for (const auto& c : cases) EXPECT_EQ(core::BootAnswerFor(*f.app, c.mac), c.openBatch) << c.mac << " with a batch";

  // A batch that has all its machines takes no more; new machines can be left out.
  batch.Joined = 3;
  ASSERT_TRUE(f.app->Batches->Put(batch));
  // With the batch full, 06 and 08 are back to kNone whatever this setting says; only aa depends
  // on it, going from kNewMachine to kNone.
  f.app->UpdateSettings([](model::Settings& s) { s.AnswerNewMachines = false; });
  for (const auto& c : cases) EXPECT_EQ(core::BootAnswerFor(*f.app, c.mac), c.noNewMachines) << c.mac << " no new";
}

TEST(BootAnswers, NetworkBootNextTimeLetsAMachineInOnce) {
  AppFixture f;
  ASSERT_TRUE(f.open());
  auto d = seen(f, "02:00:00:00:00:01", "done");
  auto policy = core::NewSecureBootPolicy(*f.app);
  EXPECT_FALSE(policy->Wanted(d.MAC));

  ASSERT_TRUE(core::SetNetworkBootNext(*f.app, d.ID, true));
  // Asking for the answer leaves the permission in place, or the Wanted call that follows would be
  // refused.
  EXPECT_EQ(core::BootAnswerFor(*f.app, d.MAC), core::BootAnswer::kNextBoot);
  EXPECT_TRUE(policy->Wanted(d.MAC));
  EXPECT_FALSE(f.app->Devices->Get(d.ID)->NetworkBootNext);  // used up
  EXPECT_FALSE(policy->Wanted(d.MAC));

  // A technician can take it back before the machine boots.
  ASSERT_TRUE(core::SetNetworkBootNext(*f.app, d.ID, true));
  ASSERT_TRUE(core::SetNetworkBootNext(*f.app, d.ID, false));
  EXPECT_FALSE(policy->Wanted(d.MAC));
  EXPECT_FALSE(core::SetNetworkBootNext(*f.app, "nosuchdevice", true));
}
