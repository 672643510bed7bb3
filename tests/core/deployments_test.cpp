/*
 * Takes deployments through their life: a machine checks in over a boot session, receives a client
 * and build, reports progress, and ends done, failed or cancelled, or is run again. Lab opens the
 * application with one client, one ready image and one build, and its hello plays the check-in. A
 * check-in hands out the token that AgentAuth later maps back to the deployment. The store holds
 * the current state while tests hold copies, so they usually carry on with the value a call
 * returns. Log files are read back where a decision has to be explained to a technician.
 */
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "core/app.h"
#include "core/deployments/deployments.h"
#include "core/system/overview.h"
#include "deploy/steps.h"
#include "secret/box.h"
#include "testing/app_fixture.h"

using namespace olvenk;
using olvenk::testing::AppFixture;
using olvenk::testing::ReadText;

namespace {

struct Lab : AppFixture {
  model::Client client;
  model::Build build;
  model::Image image;

  // The image is stored first because Put fills in the ID that the build then refers to. The build
  // names no client, so it can be assigned to the lab's client without belonging to it. Failures
  // are EXPECTs, since ASSERT cannot be used in a constructor.
  Lab() {
    EXPECT_TRUE(open());
    image.Name = "Windows 11";
    image.Status = model::ImageStatus::kReady;
    EXPECT_TRUE(app->Images->Put(image));
    client.Name = "Acme";
    client.Code = "ACME";
    // The {#} becomes the client's next sequence number, so the first name handed out is ACME-1.
    client.NamingPattern = "ACME-{#}";
    EXPECT_TRUE(app->Clients->Put(client));
    build.Name = "Standard";
    build.ImageID = image.ID;
    build.EditionIndex = 1;
    build.DiskIndex = 0;
    EXPECT_TRUE(app->Builds->Put(build));
  }

  // Machines differ only in serial and MAC unless a test changes more, so matching turns on those
  // two values.
  model::Hardware hw(const std::string& serial, const std::string& mac) {
    model::Hardware h;
    h.Serial = serial;
    h.MAC = mac;
    h.Manufacturer = "HP";
    h.Model = "EliteBook 840";
    h.Disks = {{0, "NVMe", 512, "NVMe", true, false}};
    return h;
  }

  // An unused pre-stage of the serial for the lab's client and build.
  model::Prestage prestage(const std::string& serial) {
    model::Prestage p;
    p.Serial = serial;
    p.ClientID = client.ID;
    p.BuildID = build.ID;
    EXPECT_TRUE(app->Prestages->Put(p));
    return p;
  }

  // A check-in through a boot session issued for sessionMAC (by default the reported MAC).
  Result<core::HelloResult> hello(const model::Hardware& h, std::string sessionMAC = "") {
    // A machine that reports no MAC still needs a session issued for some card, because a session
    // without one is refused.
    if (sessionMAC.empty()) sessionMAC = h.MAC.empty() ? "52:54:00:00:00:01" : h.MAC;
    // Each call creates a new session, so calling hello twice with the same hardware stands for
    // two network boots.
    auto token = app->BootSessionTable().Create(core::NormalizeMAC(sessionMAC), app->Now());
    return core::AgentHello(*app, token, h);
  }
};

}  // namespace

TEST(Lifecycle, MACAndSerialCleaning) {
  // Dashes, bare digits, dotted groups and stray spaces all end as lower-case pairs with colons,
  // so addresses can be compared as plain text.
  for (const char* m : {"00-1A-2B-3C-4D-5E", "001A2B3C4D5E", "001a.2b3c.4d5e", " 00:1a:2b:3c:4d:5e "}) {
    EXPECT_EQ(core::NormalizeMAC(m), "00:1a:2b:3c:4d:5e") << m;
  }
  // Nothing at all, five pairs, a digit that is not hexadecimal, and seven pairs. The overlong one
  // is turned down rather than cut to its first twelve digits.
  for (const char* m : {"", "00:1a:2b:3c:4d", "zz:1a:2b:3c:4d:5e", "001A2B3C4D5E77"})
    EXPECT_EQ(core::NormalizeMAC(m), "") << m;
  // Filler that firmware reports in place of a serial. It has to come back empty, or unrelated
  // machines with the same filler would be matched as one device.
  for (const char* s : {"To Be Filled By O.E.M.", "to be filled", "Default string", "0000000", "N/A", "na", "NONE",
                        "123456789", "Chassis Serial Number", "  "}) {
    EXPECT_EQ(core::CleanSerial(s), "") << s;
  }
  EXPECT_EQ(core::CleanSerial(" 5CD123 "), "5CD123");
  // An overlong serial is cut to 64 characters, not rejected.
  EXPECT_EQ(core::CleanSerial(std::string(80, 'S')).size(), 64u);
}

TEST(Lifecycle, DevicesMatchBySerialThenMACAndKeepWhatIsKnown) {
  Lab lab;
  auto a = core::TouchDevice(*lab.app, lab.hw("ABC", "00:00:00:00:00:01"));
  // The serial differs from the first report only in case and still finds the same device, whose
  // MAC then moves to the new one.
  model::Hardware later = lab.hw("abc", "00:00:00:00:00:02");
  // A blank model and an empty disk list count as nothing reported, so the values from the first
  // check-in stay.
  later.Model = "  ";
  later.Disks.clear();
  auto b = core::TouchDevice(*lab.app, later);
  EXPECT_EQ(a.ID, b.ID);
  EXPECT_EQ(b.MAC, "00:00:00:00:00:02");
  EXPECT_EQ(b.Model, "EliteBook 840");
  EXPECT_EQ(b.Disks.size(), 1u);
  // A placeholder serial matches by MAC only.
  auto c = core::TouchDevice(*lab.app, lab.hw("To Be Filled By O.E.M.", "00-00-00-00-00-02"));
  EXPECT_EQ(c.ID, a.ID);
  // With no usable serial and a MAC that no device has, there is nothing to match on, so a new
  // device is made.
  auto d = core::TouchDevice(*lab.app, lab.hw("Default string", "00:00:00:00:00:09"));
  EXPECT_NE(d.ID, a.ID);
}

TEST(Lifecycle, CheckInTokensAndRebootReset) {
  Lab lab;
  auto first = lab.hello(lab.hw("SN1", "00:00:00:00:00:01"));
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(model::Text(first->deployment.Status), "waiting");
  EXPECT_EQ(first->deployment.Message, "Waiting for a client and build");
  // Disk 0 is a real disk, so -1 marks that none has been chosen. Assignment later fills in the
  // build's DiskIndex.
  EXPECT_EQ(first->deployment.DiskIndex, -1);
  EXPECT_TRUE(core::AgentAuth(*lab.app, first->token));

  auto second = lab.hello(lab.hw("SN1", "00:00:00:00:00:01"));
  ASSERT_TRUE(second);
  // The same machine returns to its deployment but gets a new token, and the earlier one stops
  // working, so an agent left over from the previous boot can no longer report.
  EXPECT_EQ(second->deployment.ID, first->deployment.ID);
  EXPECT_EQ(core::AgentAuth(*lab.app, first->token).error().Message(), "unknown or expired token");
  // A token this short is answered as missing, not as unknown or expired.
  EXPECT_EQ(core::AgentAuth(*lab.app, "short").error().Message(), "missing token");
  auto d = *core::AgentAuth(*lab.app, second->token);

  ASSERT_TRUE(core::AssignDeployment(*lab.app, d.ID, lab.client.ID, lab.build.ID, "", "dashboard (10.0.0.5)"));
  // AssignDeployment is given only the ID and changes the stored record, so the copy held here has
  // to be read again before it is passed on.
  d = *lab.app->Deployments->Get(d.ID);
  core::ProgressReport r;
  r.step = "image";
  r.state = "running";
  r.status = "running";
  ASSERT_TRUE(core::AgentProgress(*lab.app, d, r));
  auto third = lab.hello(lab.hw("SN1", ""), "00:00:00:00:00:01");  // MAC from the boot session
  ASSERT_TRUE(third);
  // The reboot came during the image step, before setup, so the run starts over. The client and
  // build stay assigned, which is why the status is ready and not waiting.
  EXPECT_EQ(model::Text(third->deployment.Status), "ready");
  EXPECT_EQ(third->deployment.Message, "Restarted from the beginning after the machine rebooted into OLVENK");
  // StepKey still reads image, the step last reported, although the steps themselves are all
  // pending again.
  EXPECT_EQ(third->deployment.StepKey, "image");
  for (auto& s : third->deployment.Steps) EXPECT_EQ(s.Status, "pending");

  EXPECT_EQ(core::AgentHello(*lab.app, "nosuchtoken", lab.hw("SN1", "")).error().Message(), "boot session expired");
  EXPECT_NE(
      ReadText(lab.data("logs/deployments/" + d.ID + ".log")).find("Machine checked in: HP EliteBook 840, serial SN1"),
      std::string::npos);
}

TEST(Lifecycle, AssignmentErrorsInOrderAndSequenceNames) {
  Lab lab;
  auto h = lab.hello(lab.hw("SN2", "00:00:00:00:00:02"));
  ASSERT_TRUE(h);
  auto id = h->deployment.ID;
  model::Client other;
  other.Name = "Other";
  EXPECT_TRUE(lab.app->Clients->Put(other));
  model::Build otherBuild = lab.build;
  // The copy still carries the lab build's ID. Clearing it makes Put add a second build instead of
  // writing over the first.
  otherBuild.ID.clear();
  otherBuild.ClientID = other.ID;
  EXPECT_TRUE(lab.app->Builds->Put(otherBuild));
  model::Build noImage;
  noImage.Name = "Bare";
  EXPECT_TRUE(lab.app->Builds->Put(noImage));
  model::Image importing;
  importing.Status = model::ImageStatus::kImporting;
  EXPECT_TRUE(lab.app->Images->Put(importing));
  model::Build notReady;
  notReady.Name = "Fresh";
  notReady.ImageID = importing.ID;
  EXPECT_TRUE(lab.app->Builds->Put(notReady));

  // Each case breaks one requirement and meets the others, so the message can only come from the
  // check for that requirement.
  struct Case {
    std::string client, build, want;
  } cases[] = {
      {"", lab.build.ID, "Pick a client"},
      {lab.client.ID, "", "Pick a build"},
      {lab.client.ID, otherBuild.ID, "That build belongs to a different client"},
      {lab.client.ID, noImage.ID, "Build \"Bare\" has no Windows image selected"},
      {lab.client.ID, notReady.ID, "The Windows image for build \"Fresh\" is not ready"},
  };
  for (const auto& c : cases) {
    auto r = core::AssignDeployment(*lab.app, id, c.client, c.build, "", "x");
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error().Message(), c.want);
  }
  EXPECT_TRUE(
      core::AssignDeployment(*lab.app, "missing", lab.client.ID, lab.build.ID, "", "x").error().Is(store::kNotFound));

  auto ok = core::AssignDeployment(*lab.app, id, lab.client.ID, lab.build.ID, "", "dashboard (10.0.0.5)");
  ASSERT_TRUE(ok) << ok.error().Message();
  // The five refused assignments used up no number: the first accepted one gets 1, and
  // NextSequence then stands at 2.
  EXPECT_EQ(ok->ComputerName, "ACME-1");
  EXPECT_EQ(model::Text(ok->Status), "ready");
  EXPECT_EQ(ok->Message, "Ready to deploy");
  EXPECT_EQ(ok->DiskIndex, 0);
  EXPECT_FALSE(ok->Steps.empty());
  EXPECT_EQ(lab.app->Clients->Get(lab.client.ID)->NextSequence, 2);
  EXPECT_EQ(lab.app->Devices->Get(ok->DeviceID)->ComputerName, "ACME-1");

  // A typed name is used as given (cleaned and upper-cased).
  auto named = core::AssignDeployment(*lab.app, id, lab.client.ID, lab.build.ID, " front-desk ", "x");
  // A deployment that is ready can be assigned again, and the typed name replaces ACME-1.
  ASSERT_TRUE(named);
  EXPECT_EQ(named->ComputerName, "FRONT-DESK");
}

TEST(Lifecycle, ConcurrentAssignmentsNeverShareASequenceNumber) {
  Lab lab;
  std::vector<std::string> ids;
  for (int i = 0; i < 20; ++i) {
    // The last MAC byte runs from 00 to 13 in hexadecimal. With a serial of its own as well, each
    // machine gets a separate device and deployment.
    auto h = lab.hello(lab.hw("SNC" + std::to_string(i), "00:00:00:00:01:" + fmt::format("{:02x}", i)));
    ASSERT_TRUE(h);
    ids.push_back(h->deployment.ID);
  }
  std::vector<std::thread> threads;
  for (auto& id : ids) {
    // The threads work on different deployments but share one client, so its NextSequence is what
    // they compete for. Reading and raising it has to be one step, or two machines could get the
    // same name.
    threads.emplace_back([&, id] { (void)core::AssignDeployment(*lab.app, id, lab.client.ID, lab.build.ID, "", "x"); });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> names;
  for (auto& id : ids) names.insert(lab.app->Deployments->Get(id)->ComputerName);
  // Both checks are needed: twenty different names show that no number was given twice, and a
  // counter at 21 shows that exactly twenty were taken, starting from 1.
  EXPECT_EQ(names.size(), 20u);
  EXPECT_EQ(lab.app->Clients->Get(lab.client.ID)->NextSequence, 21);
}

TEST(Lifecycle, ProgressRules) {
  Lab lab;
  auto h = lab.hello(lab.hw("SN3", "00:00:00:00:00:03"));
  auto d = *core::AssignDeployment(*lab.app, h->deployment.ID, lab.client.ID, lab.build.ID, "", "x");
  core::ProgressReport r;
  r.step = "image";
  r.state = "running";
  r.status = "running";
  r.progress = 40;
  r.message = std::string(400, 'm');
  // A line break inside a log entry is written as a space, so one entry cannot pass for two lines
  // in the file.
  r.log = {"line one\nwith a break"};
  d = *core::AgentProgress(*lab.app, d, r);
  EXPECT_EQ(model::Text(d.Status), "running");
  EXPECT_EQ(d.Progress, 40);
  // The message had 400 characters; the stored one is cut to 300 and the report is still accepted.
  EXPECT_EQ(d.Message.size(), 300u);
  EXPECT_FALSE(d.Started.IsZero());
  // No report named the first two steps. A report about the third marks those before it as done.
  EXPECT_EQ(d.Steps[0].Status, "done");  // identify
  EXPECT_EQ(d.Steps[1].Status, "done");  // disk
  EXPECT_EQ(d.Steps[2].Status, "running");
  // Progress outside the range is ignored, not clamped: 150 does not become 100 and -1 does not
  // become 0, so the earlier 40 stays.
  for (std::int64_t bad : {150, -1}) {
    core::ProgressReport p;
    p.progress = bad;
    d = *core::AgentProgress(*lab.app, d, p);
    EXPECT_EQ(d.Progress, 40);
  }
  EXPECT_NE(ReadText(lab.data("logs/deployments/" + d.ID + ".log")).find("line one with a break\n"), std::string::npos);

  // A failed step reported while the agent carries on fails only that step.
  core::ProgressReport drivers;
  drivers.step = "drivers";
  drivers.state = "failed";
  // The status sent along decides here: with "running" the deployment goes on past the failed
  // step.
  drivers.status = "running";
  d = *core::AgentProgress(*lab.app, d, drivers);
  EXPECT_EQ(model::Text(d.Status), "running");
  EXPECT_EQ(d.Steps[3].Status, "failed");
  EXPECT_TRUE(d.Active());

  // A failed state without a status ends it.
  core::ProgressReport fatal;
  // No status is set in this report, so the failed step decides for the whole deployment.
  fatal.step = "configure";
  fatal.state = "failed";
  fatal.message = "Could not write the answer file";
  d = *core::AgentProgress(*lab.app, d, fatal);
  EXPECT_EQ(model::Text(d.Status), "failed");
  EXPECT_FALSE(d.Finished.IsZero());
  // Each failing step has a line of its own in the log, named as the steps are.
  const std::string log = ReadText(lab.data("logs/deployments/" + d.ID + ".log"));
  // The drivers report carried no message of its own, so this check ends at the colon.
  EXPECT_NE(log.find("  Add drivers failed: "), std::string::npos) << log;
  EXPECT_NE(log.find("  Configure Windows failed: Could not write the answer file\n"), std::string::npos) << log;
  // The same report was accepted while the deployment ran. Once it has failed, a late report
  // cannot bring it back to running.
  auto late = core::AgentProgress(*lab.app, d, r);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().Message(), "deployment is no longer active");
}

TEST(Lifecycle, CompletionCancelAndRetry) {
  Lab lab;
  auto h = lab.hello(lab.hw("SN4", "00:00:00:00:00:04"));
  auto d = *core::AssignDeployment(*lab.app, h->deployment.ID, lab.client.ID, lab.build.ID, "", "x");
  // The deployment has only been assigned, but ready already counts as active, so there is nothing
  // to retry yet.
  EXPECT_EQ(core::RetryDeployment(*lab.app, d.ID).error().Message(), "This deployment is still running");
  ASSERT_TRUE(core::AgentAppResult(*lab.app, d, {"app1", "Firefox", "120", "installed", 0, "", 30}));
  // The second app is reported twice, first installing and then failed. The later report replaces
  // the earlier one, which leaves two entries at completion, one of them failed.
  ASSERT_TRUE(core::AgentAppResult(*lab.app, d, {"app2", "Chrome", "119", "installing", 0, "", 0}));
  ASSERT_TRUE(core::AgentAppResult(*lab.app, d, {"app2", "Chrome", "119", "failed", 1603, "MSI error", 12}));
  core::CompletionReport done;
  done.success = true;
  done.windowsBuild = " 10.0.22631.3447 ";
  done.bitlockerKey = "123456-123456";
  auto fin = core::AgentComplete(*lab.app, d, done);
  ASSERT_TRUE(fin);
  EXPECT_EQ(model::Text(fin->Status), "done");
  // A failed application does not turn a successful completion into a failed deployment; it only
  // shows in the message.
  EXPECT_EQ(fin->Message, "Finished with 1 application(s) failed");
  EXPECT_EQ(fin->Apps.size(), 2u);
  EXPECT_EQ(fin->WindowsBuild, "10.0.22631.3447");
  // With the token hash gone, the agent's token no longer leads to this deployment, so nothing can
  // be reported after completion.
  EXPECT_TRUE(fin->TokenHash.empty());
  EXPECT_TRUE(fin->BitLockerKey.starts_with("enc:v1:"));
  EXPECT_EQ(*lab.app->Secrets.Open(fin->BitLockerKey), "123456-123456");
  // The agent reported no steps in this test; completing successfully marks them all done.
  for (auto& s : fin->Steps) EXPECT_EQ(s.Status, "done");
  EXPECT_FALSE(core::AgentAuth(*lab.app, h->token));

  EXPECT_EQ(core::CancelDeployment(*lab.app, d.ID).error().Message(), "This deployment is already finished");
  auto retried = core::RetryDeployment(*lab.app, d.ID);
  ASSERT_TRUE(retried);
  EXPECT_EQ(model::Text(retried->Status), "ready");
  // A retry keeps the deployment's ID but clears what the last run left behind, here the
  // application results and the finish time.
  EXPECT_TRUE(retried->Apps.empty());
  EXPECT_TRUE(retried->Finished.IsZero());
  auto cancelled = core::CancelDeployment(*lab.app, d.ID);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(model::Text(cancelled->Status), "cancelled");
  EXPECT_EQ(cancelled->Message, "Cancelled from the dashboard");
  // An ID that would lead out of the log folder is not found, while a plain ID without a log gives
  // empty text, not an error.
  EXPECT_TRUE(core::DeploymentLog(*lab.app, "../x").error().Is(store::kNotFound));
  EXPECT_EQ(*core::DeploymentLog(*lab.app, "nolog"), "");
}

TEST(Lifecycle, PrestagesAndBatchesAssignAtCheckIn) {
  Lab lab;
  model::Prestage p;
  // Stored in upper case and reported in lower case below: pre-stages match serials without regard
  // to case.
  p.Serial = "PRE1";
  p.ClientID = lab.client.ID;
  p.BuildID = lab.build.ID;
  p.ComputerName = "desk-1";
  p.BatchID = "b0";
  EXPECT_TRUE(lab.app->Prestages->Put(p));
  auto h = lab.hello(lab.hw("pre1", "00:00:00:00:00:05"));
  ASSERT_TRUE(h);
  EXPECT_EQ(model::Text(h->deployment.Status), "ready");
  EXPECT_EQ(h->deployment.AssignedBy, "pre-staged");
  EXPECT_EQ(h->deployment.ComputerName, "DESK-1");
  // A pre-stage names one machine by its serial and also counts as consent to erase its disk. A
  // batch takes whichever machine arrives, so the disk stays unconfirmed further down.
  EXPECT_TRUE(h->deployment.DiskConfirmed);
  EXPECT_EQ(h->deployment.BatchID, "b0");
  EXPECT_TRUE(lab.app->Prestages->Get(p.ID)->Used);

  model::Batch b;
  b.Name = "Lab 3";
  b.ClientID = lab.client.ID;
  b.BuildID = lab.build.ID;
  b.Mode = "count";
  // The batch has room for one machine. The first to join brings Joined to 1 and switches the
  // batch off, so the next machine is left waiting.
  b.Count = 1;
  b.Active = true;
  EXPECT_TRUE(lab.app->Batches->Put(b));
  auto joined = lab.hello(lab.hw("B1", "00:00:00:00:00:06"));
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->deployment.AssignedBy, "batch Lab 3");
  EXPECT_EQ(joined->deployment.BatchID, b.ID);
  EXPECT_FALSE(joined->deployment.DiskConfirmed);
  auto after = *lab.app->Batches->Get(b.ID);
  EXPECT_EQ(after.Joined, 1);
  EXPECT_FALSE(after.Active);
  auto next = lab.hello(lab.hw("B2", "00:00:00:00:00:07"));
  EXPECT_EQ(model::Text(next->deployment.Status), "waiting");
}

namespace {

// Reports a step as the agents do.
model::Deployment report(Lab& lab, const model::Deployment& d, const std::string& step, const std::string& state,
                         const std::string& status = "") {
  core::ProgressReport r;
  r.step = step;
  r.state = state;
  r.status = status;
  auto out = core::AgentProgress(*lab.app, d, r);
  EXPECT_TRUE(out) << out.error().Message();
  // After a refusal the test is already marked as failed, and handing back the caller's deployment
  // lets it go on without reading a value that is not there.
  return out ? *out : d;
}

model::Disk disk(std::int64_t index, const std::string& serial, std::int64_t bytes, bool usable = true) {
  model::Disk d;
  d.Index = index;
  d.Serial = serial;
  d.SizeBytes = bytes;
  d.Usable = usable;
  // CheckConfirmedDisk quotes this text when it refuses the disk.
  if (!usable) d.Reason = "it is a USB disk";
  return d;
}

}  // namespace

TEST(Lifecycle, ABootSessionSpeaksOnlyForItsOwnCard) {
  Lab lab;
  auto other = lab.hello(lab.hw("SN7", "00:00:00:00:00:0b"), "00:00:00:00:00:0a");
  ASSERT_FALSE(other);
  // The agent gets the same answer as for an unknown session. The real cause, with both addresses,
  // goes only to the log checked below.
  EXPECT_EQ(other.error().Message(), "boot session expired");
  // Bound to the card, not to the address: another lease is fine.
  auto h = lab.hw("SN7", "00-00-00-00-00-0A");
  h.IP = "10.9.9.9";
  EXPECT_TRUE(lab.hello(h, "00:00:00:00:00:0a"));
  // A session issued without a card speaks for none.
  auto unbound = core::AgentHello(*lab.app, lab.app->BootSessionTable().Create("", lab.app->Now()), lab.hw("SN7", ""));
  EXPECT_FALSE(unbound);
  std::string log = ReadText(lab.data("logs/olvenk.log"));
  EXPECT_NE(log.find("the boot session was issued for MAC 00:00:00:00:00:0a, the agent reported \"00:00:00:00:00:0b\""),
            std::string::npos)
      << log;
  // Of the three check-ins only the one from the matching card was accepted, and the refused ones
  // left no deployment behind.
  EXPECT_EQ(lab.app->Deployments->Count(), 1u);
}

TEST(Lifecycle, AnotherCardWithTheSameSerialGetsAWaitingDeploymentOfItsOwn) {
  Lab lab;
  auto first = lab.hello(lab.hw("SN8", "00:00:00:00:00:0c"));
  ASSERT_TRUE(first);
  auto victim = *core::AssignDeployment(*lab.app, first->deployment.ID, lab.client.ID, lab.build.ID, "", "x");
  victim = report(lab, victim, "image", "running", "running");
  // A check-in with this serial could normally use up the pre-stage, so finding it unused later
  // shows that the second card was given nothing.
  auto pre = lab.prestage("SN8");

  auto spoof = lab.hello(lab.hw("sn8", "00:00:00:00:00:0d"));
  ASSERT_TRUE(spoof);
  EXPECT_NE(spoof->deployment.ID, victim.ID);
  EXPECT_EQ(model::Text(spoof->deployment.Status), "waiting");
  // The serial leads both cards to one device, so a device can have two active deployments at
  // once; the MAC tells them apart.
  EXPECT_EQ(spoof->deployment.DeviceID, victim.DeviceID);
  // The running deployment is untouched and its agent keeps its token; no pre-stage was used.
  EXPECT_EQ(*lab.app->Deployments->Get(victim.ID), victim);
  EXPECT_TRUE(core::AgentAuth(*lab.app, first->token));
  EXPECT_FALSE(lab.app->Prestages->Get(pre.ID)->Used);
  EXPECT_NE(ReadText(lab.data("logs/deployments/" + spoof->deployment.ID + ".log"))
                .find("from another network card (MAC 00:00:00:00:00:0c): waiting for a technician to decide"),
            std::string::npos);

  // Each card keeps reaching its own deployment.
  EXPECT_EQ(lab.hello(lab.hw("SN8", "00:00:00:00:00:0d"))->deployment.ID, spoof->deployment.ID);
  // The device was last seen through the other card, yet this one still reaches its own
  // deployment, so the lookup cannot rest on the device's current MAC.
  auto again = lab.hello(lab.hw("SN8", "00:00:00:00:00:0c"));
  EXPECT_EQ(again->deployment.ID, victim.ID);

  auto warnings = core::SameSerialWarnings(core::DeploymentKeys(*lab.app));
  EXPECT_EQ(warnings.size(), 2u);
  // The other machine has no computer name yet, so the warning falls back on its MAC. In the
  // opposite direction the name ACME-1 is known and used.
  EXPECT_EQ(warnings[victim.ID], "Same serial as 00:00:00:00:00:0d, from another network card");
  EXPECT_EQ(warnings[spoof->deployment.ID], "Same serial as ACME-1, from another network card");
}

TEST(Lifecycle, PrestagingBySerialWorksFromAnotherCardWithoutAnActiveDeployment) {
  Lab lab;
  auto docked = lab.hello(lab.hw("LAP1", "00:00:00:00:00:10"));
  // Cancelling is what sets this apart from the test above: with no active deployment for the
  // serial, a second card, such as another dock, may use the pre-stage.
  ASSERT_TRUE(core::CancelDeployment(*lab.app, docked->deployment.ID));
  auto pre = lab.prestage("LAP1");
  auto otherDock = lab.hello(lab.hw("LAP1", "00:00:00:00:00:11"));
  ASSERT_TRUE(otherDock);
  EXPECT_EQ(otherDock->deployment.AssignedBy, "pre-staged");
  // The cancelled deployment has the same serial and another MAC, but it is no longer active and
  // raises no warning.
  EXPECT_TRUE(core::SameSerialWarnings(core::DeploymentKeys(*lab.app)).empty());
}

TEST(Lifecycle, PastSetup) {
  auto steps = deploy::Steps(nullptr);
  // Steps not named in the map keep the status they come with, so a case lists only what matters
  // to it.
  auto with = [&](const std::string& status, std::map<std::string, std::string> states) {
    model::Deployment d;
    d.Status = model::FromText<model::DeploymentStatus>(status).value();
    d.Steps = steps;
    for (auto& s : d.Steps) {
      if (states.contains(s.Key)) s.Status = states[s.Key];
    }
    return d;
  };
  // The line lies at setup. A deployment is past it once setup or a later step has begun, even if
  // that step failed, or once the status is firstboot with no step reported. A failed drivers step
  // followed by a finished configure is still before it.
  struct Case {
    model::Deployment d;
    bool want;
  } cases[] = {
      {with("ready", {}), false},
      {with("running", {{"identify", "done"}, {"disk", "done"}, {"image", "running"}}), false},
      {with("running", {{"image", "done"}, {"drivers", "failed"}, {"configure", "done"}}), false},
      {with("running", {{"setup", "running"}}), true},
      {with("firstboot", {}), true},
      {with("failed", {{"finish", "failed"}}), true},
      {with("done", {{"setup", "done"}, {"finish", "done"}}), true},
      {model::Deployment{}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(core::PastSetup(c.d), c.want) << c.d.Status;
}

TEST(Lifecycle, AnInstalledMachineIsImagedAgainOnlyWhenTheWipeIsConfirmed) {
  Lab lab;
  auto h = lab.hello(lab.hw("SN9", "00:00:00:00:00:12"));
  auto d = *core::AssignDeployment(*lab.app, h->deployment.ID, lab.client.ID, lab.build.ID, "", "x");
  d = report(lab, d, "image", "done", "running");
  d = report(lab, d, "setup", "running", "running");
  // The first-boot agent reads its plan: the deployment is in first boot.
  d = report(lab, d, "setup", "done", "firstboot");
  ASSERT_EQ(model::Text(d.Status), "firstboot");

  // The machine network-boots again: the check-in keeps the run and its token as they are.
  auto pe = lab.hello(lab.hw("SN9", "00:00:00:00:00:12"));
  // Before setup, a reboot resets the run. Here Windows is already installed, so the check-in
  // alone changes neither status nor steps.
  ASSERT_TRUE(pe);
  EXPECT_EQ(pe->deployment.ID, d.ID);
  EXPECT_EQ(model::Text(pe->deployment.Status), "firstboot");
  EXPECT_EQ(pe->deployment.Steps, d.Steps);
  EXPECT_TRUE(core::AgentAuth(*lab.app, h->token));
  auto byPE = core::AgentAuth(*lab.app, pe->token);
  // Two tokens now lead to this deployment, the first-boot agent's and the new one. IsRestartToken
  // tells which of them was presented.
  ASSERT_TRUE(byPE);
  EXPECT_TRUE(core::IsRestartToken(*byPE, pe->token));
  EXPECT_FALSE(core::IsRestartToken(*byPE, h->token));

  // Once that Windows PE acts, the run starts again and the old first-boot agent is cut off.
  auto taken = core::TakeOverRun(*lab.app, d.ID);
  ASSERT_TRUE(taken);
  EXPECT_EQ(model::Text(taken->Status), "ready");
  for (const auto& s : taken->Steps) EXPECT_EQ(s.Status, "pending");
  EXPECT_FALSE(core::AgentAuth(*lab.app, h->token));
  // The token from the network boot still works, but after the takeover it is the run's ordinary
  // token and no longer a restart token.
  EXPECT_FALSE(core::IsRestartToken(*core::AgentAuth(*lab.app, pe->token), pe->token));
  EXPECT_NE(ReadText(lab.data("logs/deployments/" + d.ID + ".log")).find("Windows PE took the deployment over"),
            std::string::npos);
}

TEST(Lifecycle, RetryImagesAnInstalledMachineAgain) {
  Lab lab;
  auto h = lab.hello(lab.hw("SN10", "00:00:00:00:00:13"));
  auto d = *core::AssignDeployment(*lab.app, h->deployment.ID, lab.client.ID, lab.build.ID, "", "x");
  d = report(lab, d, "image", "running", "running");
  EXPECT_EQ(core::RetryDeployment(*lab.app, d.ID).error().Message(), "This deployment is still running");
  // First boot is the exception to the refusal above: the deployment has not finished, yet a retry
  // is allowed from here.
  d = report(lab, d, "apps", "running", "firstboot");
  auto again = core::RetryDeployment(*lab.app, d.ID);
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(model::Text(again->Status), "ready");
  // The steps are reset together with the status. Any setup or later step left as begun would
  // still count as past setup.
  EXPECT_FALSE(core::PastSetup(*again));
  // The installed Windows' agent no longer reports into the run; the next check-in gets a token.
  EXPECT_FALSE(core::AgentAuth(*lab.app, h->token));
  auto next = lab.hello(lab.hw("SN10", "00:00:00:00:00:13"));
  EXPECT_EQ(next->deployment.ID, d.ID);
  EXPECT_TRUE(core::AgentAuth(*lab.app, next->token));
}

TEST(Lifecycle, ADiskConfirmationNamesItsDisk) {
  const std::int64_t kBig = 512110190592;
  model::Hardware hw;
  // Disk 1 has no serial and can only be recognised by its size; disk 2 is present but not usable.
  hw.Disks = {disk(0, "S4EW", kBig), disk(1, "", 256060514304), disk(2, "USB1", kBig, false)};
  // A disk with a serial is matched by index and serial, and the size is not compared: disk 0 is
  // accepted with a size of 1. Leaving its serial out is refused even when the size is right. Disk
  // 1 has no serial, so its size must match exactly, and 256060514305 is refused for being one
  // byte over.
  struct Case {
    model::ConfirmedDisk named;
    std::string want;  // "" when accepted
  } cases[] = {
      {{0, "S4EW", 0}, ""},
      {{0, " S4EW ", 1}, ""},
      {{1, "", 256060514304}, ""},
      {{0, "OTHER", kBig},
       "Disk 0 of this machine is not the disk you picked any more. Check its disks and confirm again."},
      {{0, "", kBig}, "Disk 0 of this machine is not the disk you picked any more. Check its disks and confirm again."},
      {{1, "", 256060514305},
       "Disk 1 of this machine is not the disk you picked any more. Check its disks and confirm again."},
      {{1, "", 0}, "Disk 1 of this machine is not the disk you picked any more. Check its disks and confirm again."},
      {{2, "USB1", 0}, "Windows cannot go on disk 2: it is a USB disk"},
      {{3, "X", 0}, "This machine reported no disk 3"},
      {{-1, "", 0}, "Pick the disk that may be erased"},
  };
  for (const auto& c : cases) {
    auto got = core::CheckConfirmedDisk(hw, c.named);
    EXPECT_EQ(got ? "" : got.error().Message(), c.want) << c.named.Index << " " << c.named.Serial;
  }
  // Stored as the machine describes the disk.
  EXPECT_EQ(*core::CheckConfirmedDisk(hw, {0, " S4EW ", 1}), (model::ConfirmedDisk{0, "S4EW", kBig}));

  Lab lab;
  auto h = lab.hw("SN11", "00:00:00:00:00:14");
  h.Disks = hw.Disks;
  auto hello = lab.hello(h);
  auto d = *core::AssignDeployment(*lab.app, hello->deployment.ID, lab.client.ID, lab.build.ID, "", "x");
  EXPECT_FALSE(core::ConfirmDisk(*lab.app, d.ID, {0, "OTHER", 0}));
  // The refused confirmation must leave the stored record as it was, not merely return an error.
  EXPECT_FALSE(lab.app->Deployments->Get(d.ID)->DiskConfirmed);
  auto confirmed = core::ConfirmDisk(*lab.app, d.ID, {0, "S4EW", 0});
  ASSERT_TRUE(confirmed);
  EXPECT_TRUE(confirmed->DiskConfirmed);
  EXPECT_EQ(confirmed->ConfirmedDisk, (model::ConfirmedDisk{0, "S4EW", kBig}));

  // The machine checks in again with another disk in that place: the confirmation is withdrawn.
  h.Disks[0].Serial = "WD-NEW";
  auto swapped = lab.hello(h);
  // Index and size are the same as before, and only the serial changed. That is enough to withdraw
  // the consent, since it was given for the other disk.
  EXPECT_FALSE(swapped->deployment.DiskConfirmed);
  EXPECT_FALSE(swapped->deployment.ConfirmedDisk);
  EXPECT_NE(ReadText(lab.data("logs/deployments/" + d.ID + ".log"))
                .find("The disk confirmed for erasing (disk 0, serial S4EW) is not in this machine as it was"),
            std::string::npos);

  // At the machine the agent names the disk the technician saw; an older agent names none.
  auto atMachine = core::ConfirmDiskAtMachine(*lab.app, d.ID, model::ConfirmedDisk{0, "WD-NEW", kBig});
  EXPECT_EQ(atMachine->ConfirmedDisk, (model::ConfirmedDisk{0, "WD-NEW", kBig}));
  atMachine = core::ConfirmDiskAtMachine(*lab.app, d.ID, std::nullopt);
  // Consent without a named disk still counts and drops the name stored before, so ConfirmedDisk
  // can be empty while DiskConfirmed is true and has to be checked before it is read.
  EXPECT_TRUE(atMachine->DiskConfirmed);
  EXPECT_FALSE(atMachine->ConfirmedDisk);
}
