/*
 * Runs the health checks against an app whose clock, disk space and service control are answered
 * from fields of Env. A test breaks something, calls RunHealthChecks, looks up single results by
 * key and then compares the stored incidents. Passing true as the second argument also lets the
 * run repair what it can, and Fixed then tells what was done. Incidents are recorded when a check
 * changes state, so the order of the runs within a test decides the expected counts.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "core/app.h"
#include "boot/dhcp/other_server.h"
#include "core/system/health.h"
#include "testing/app_fixture.h"

using namespace olvenk;
using olvenk::testing::AppFixture;
using olvenk::testing::WriteText;
namespace fs = std::filesystem;

namespace {

// Returns a pointer into cs, or null when no check has that key. The result is valid only while
// the vector lives, so callers keep the vector in a variable or use the pointer within the same
// expression.
const core::Check* find(const std::vector<core::Check>& cs, const std::string& key) {
  for (const auto& c : cs) {
    if (c.Key == key) return &c;
  }
  return nullptr;
}

// An app with a healthy disk, all boot files in place and no watchdog. The hooks capture this and
// the app is given the address of clock, so a field changed between two runs is seen by the next
// one, and an Env must stay where it was built.
struct Env : AppFixture {
  // 100 of 500 GB is 20% free, above the 10% limit, so the disk check passes unless a test lowers
  // freeBytes.
  std::uint64_t freeBytes = 100ull << 30, total = 500ull << 30;
  std::string watchdogState;  // empty: not installed
  bool started = false;
  platform::ManualClock clock{Time::FromCivil(2026, 12, 15, 10, 0, 0, 0, 0)};

  Env() {
    core::OpenOptions o;
    o.clock = &clock;
    // The path is ignored, so the data and content folders report the same numbers.
    o.diskSpace = [this](const std::string&) -> Result<platform::DiskSpace> {
      return platform::DiskSpace{freeBytes, total};
    };
    o.services.status = [this](const std::string&) -> Result<std::string> {
      if (watchdogState.empty()) return Fail("not installed");
      return watchdogState;
    };
    // Only notes the call. watchdogState is left alone, so a "stopped" watchdog still reads as
    // stopped after a successful start.
    o.services.start = [this](const std::string&) -> Status {
      started = true;
      return {};
    };
    // Static, so the bytes outlive the constructor and stay valid for the app opened with them.
    static const std::uint8_t agent[] = {'M', 'Z'};
    o.agentFiles = {{"olvenk-agent.exe", agent}};
    EXPECT_TRUE(open(o));
    // With internet access off, a repair queues no download. The files written next keep the boot
    // file check content until a test removes one.
    app->UpdateSettings([](model::Settings& s) { s.Internet = false; });
    for (const char* f : {"undionly.kpxe", "ipxe.efi", "snponly.efi", "wimboot"})
      WriteText(boot.ContentDir + "/boot/" + f, "x");
  }
};

}  // namespace

TEST(Health, DiskThresholdsAndSameVolume) {
  // Sizes count in powers of 1024. 40 of 500 GB is 8%, which gives the warning, while 100 of 500
  // is 20% and passes. 1.9 GB and 900 MB are low enough to fail, and the smaller one shows that
  // the message changes its unit below 1 GB.
  struct Case {
    std::uint64_t free;
    const char* status;
    const char* message;
  } cases[] = {
      {static_cast<std::uint64_t>(1.9 * (1ull << 30)), "fail", "Only 1.9 GB free of 500.0 GB"},
      {900ull << 20, "fail", "Only 900 MB free of 500.0 GB"},
      {40ull << 30, "warn", "40.0 GB free of 500.0 GB (under 10%)"},
      {100ull << 30, "ok", "100.0 GB free of 500.0 GB"},
  };
  Env env;
  for (const auto& c : cases) {
    env.freeBytes = c.free;
    auto checks = core::RunHealthChecks(*env.app, false);
    auto* d = find(checks, "disk-content");
    ASSERT_TRUE(d);
    EXPECT_EQ(model::Text(d->Status), c.status);
    EXPECT_EQ(d->Message, c.message);
    EXPECT_FALSE(find(checks, "disk-data"));  // both folders on the same volume
  }
  // 2^41 bytes are two times 2^40.
  EXPECT_EQ(core::humanBytes(1ull << 41), "2.0 TB");
}

TEST(Health, BootFileRepairSaysWhatItDid) {
  Env env;
  fs::remove(env.boot.ContentDir + "/boot/wimboot");
  // Env switched this off, and without it the repair would queue nothing. The job is only looked
  // up in the table below, not run.
  env.app->UpdateSettings([](model::Settings& s) { s.Internet = true; });
  auto checks = core::RunHealthChecks(*env.app, true);
  EXPECT_EQ(find(checks, "bootfiles")->Fixed, "Queued a download of wimboot");
  auto jobs = env.app->Jobs->Find([](const model::Job& j) { return j.Type == "wimboot"; });
  EXPECT_EQ(jobs.size(), 1u);
}

TEST(Health, RepairsAndIncidentsOnChangesOnly) {
  Env env;
  // All faults are set up before one repairing run: a missing folder, a missing boot file, a job
  // running too long, a stopped watchdog and a failed listener. Each result can then be told apart
  // by its key.
  fs::remove_all(env.boot.ContentDir + "/isos");
  fs::remove(env.boot.ContentDir + "/boot/wimboot");
  model::Job stuck;
  stuck.Status = model::JobStatus::kRunning;
  // One minute past the limit of 8 hours: the clock stands at 10:00, so the job began at 01:59.
  stuck.Started = env.clock.Now().Add(-std::chrono::hours(8) - std::chrono::minutes(1));
  EXPECT_TRUE(env.app->Jobs->Put(stuck));
  env.watchdogState = "stopped";
  env.app->RegisterExternal("http", "Web and boot server (port 8080)", "failed", "bind: address already in use", 98);

  auto checks = core::RunHealthChecks(*env.app, true);
  auto* storage = find(checks, "storage");
  EXPECT_EQ(model::Text(storage->Status), "ok");
  EXPECT_EQ(storage->Fixed, "Recreated " + env.boot.ContentDir + "/isos");
  EXPECT_TRUE(fs::is_directory(env.boot.ContentDir + "/isos"));
  auto* boot = find(checks, "bootfiles");
  EXPECT_EQ(model::Text(boot->Status), "fail");
  EXPECT_EQ(boot->Message, "Missing: wimboot");
  EXPECT_EQ(boot->Fixed, "");  // internet access is off: nothing was queued, so nothing is claimed
  auto* http = find(checks, "svc-http");
  EXPECT_EQ(model::Text(http->Status), "fail");
  EXPECT_TRUE(http->Fixed.empty());  // an external listener cannot be restarted from here
  auto* wd = find(checks, "watchdog");
  ASSERT_TRUE(wd);
  EXPECT_EQ(wd->Message, "The watchdog service is stopped");
  EXPECT_EQ(wd->Fixed, "Started the watchdog");
  EXPECT_TRUE(env.started);
  auto* jobs = find(checks, "jobs");
  EXPECT_EQ(jobs->Message, "1 job(s) have been running over 8 hours");
  // The check still reports the job it found, but the repair has already ended the record, so the
  // next run finds nothing overdue.
  EXPECT_EQ(env.app->Jobs->Get(stuck.ID)->Message, "Stopped by the system checker after 8 hours");
  EXPECT_EQ(model::Text(find(checks, "image")->Status), "warn");
  EXPECT_EQ(find(checks, "backup")->Message, "No backup yet");
  // The first count is only bounded from below; its exact value is kept for the comparison after
  // the second run.
  auto incidents = env.app->Incidents->Count();
  EXPECT_GE(incidents, 5u);

  // The same failures again add no incidents; the repaired jobs come back to normal.
  auto countFor = [&](const std::string& check) {
    return env.app->Incidents->Find([&](const model::Incident& i) { return i.Check == check; }).size();
  };
  core::RunHealthChecks(*env.app, false);
  EXPECT_EQ(countFor("Web and boot server (port 8080)"), 1u);
  EXPECT_EQ(countFor("Network boot files"), 1u);
  // The watchdog still reads "stopped" here, because the start hook does not change the state. It
  // is the same failure as before, so no second incident is added.
  EXPECT_EQ(countFor("Watchdog service"), 1u);
  EXPECT_EQ(countFor("Background jobs"), 2u);  // the warning, then "Back to normal"
  // The single extra incident is the recovery of "Background jobs".
  EXPECT_EQ(env.app->Incidents->Count(), incidents + 1);
  env.app->RegisterExternal("http", "Web and boot server (port 8080)", "running", "");
  auto after = core::RunHealthChecks(*env.app, false);
  EXPECT_EQ(model::Text(find(after, "svc-http")->Status), "ok");
  auto recent = core::RecentIncidents(*env.app, 50);
  bool backToNormal = false;
  for (const auto& i : recent) {
    if (i.Check == "Web and boot server (port 8080)" && i.Message == "Back to normal" && i.Resolved)
      backToNormal = true;
  }
  EXPECT_TRUE(backToNormal);

  auto summary = core::HealthSummary(*env.app);
  // The summary is OK although wimboot is still missing and the watchdog still stopped, so those
  // two do not decide it. With both web listeners failed, further down, it is not.
  EXPECT_TRUE(summary.OK);
  EXPECT_EQ(summary.Version, "0.2.0");
  EXPECT_EQ(summary.Subsystems.at("http"), "running");
  env.app->RegisterExternal("http", "Web and boot server (port 8080)", "failed", "x");
  env.app->RegisterExternal("https", "Secure web server", "failed", "x");
  EXPECT_FALSE(core::HealthSummary(*env.app).OK);
}

TEST(Health, WatchdogIncidentsAreImportedAndIncidentsPruned) {
  Env env;
  WriteText(
      env.data("logs/watchdog-incidents.jsonl"),
      R"({"id":"x","time":"2026-12-15T09:00:00Z","source":"watchdog","severity":"warning","check":"OLVENK service","message":"The OLVENK service stopped responding","action":"Watchdog restarted the service","resolved":false})"
      "\n{not json\n");
  // The times run from 1000 hours ago for "old 0" to 500 hours ago for "old 500", so "old 0" is
  // the first to go when the table is cut to 500. The imported watchdog entry is one hour old and
  // stays.
  for (int i = 0; i < 501; ++i) {
    model::Incident inc;
    inc.Time = env.clock.Now().Add(-std::chrono::hours(1000 - i));
    inc.Message = "old " + std::to_string(i);
    EXPECT_TRUE(env.app->Incidents->Put(inc));
  }
  core::RunHealthChecks(*env.app, false);
  // The file is removed after the import even though its second line is not valid JSON, and the
  // good line before it is still taken over.
  EXPECT_FALSE(fs::exists(env.data("logs/watchdog-incidents.jsonl")));
  EXPECT_EQ(env.app->Incidents->Count(), 500u);
  EXPECT_TRUE(env.app->Incidents->First([](const model::Incident& i) { return i.Source == "watchdog"; }));
  EXPECT_FALSE(env.app->Incidents->First([](const model::Incident& i) { return i.Message == "old 0"; }));
}

// A record file that cannot be written: the storage check fails at once with an incident, changes
// are refused, the log tells the episode once and its end once, and a stop that cannot save fails.
TEST(Health, RecordsThatCannotBeSavedFailTheCheckRefuseChangesAndFailTheStop) {
  Env env;
  auto& app = *env.app;
  model::Client c;
  c.Name = "Acme";
  ASSERT_TRUE(app.Clients->Put(c));
  // A folder where the new file is written makes every write of the table fail.
  const std::string obstacle = env.data("db/clients.json.tmp");
  fs::create_directory(obstacle);

  auto checks = core::RunHealthChecks(app, false);
  auto* storage = find(checks, "storage");
  ASSERT_TRUE(storage);
  EXPECT_EQ(model::Text(storage->Status), "fail");
  EXPECT_TRUE(storage->Message.starts_with("Records cannot be saved: open " + obstacle + ": ")) << storage->Message;
  auto incident = app.Incidents->First([](const model::Incident& i) { return i.Check == "Data folders"; });
  ASSERT_TRUE(incident);
  EXPECT_EQ(incident->Severity, "error");
  EXPECT_EQ(incident->Message, storage->Message);

  model::Client refused;
  refused.Name = "Beta";
  auto put = app.Clients->Put(refused);
  ASSERT_FALSE(put);
  EXPECT_TRUE(put.error().Is(store::kCannotSave));
  EXPECT_TRUE(put.error().Message().starts_with("Records cannot be saved: open " + obstacle)) << put.error().Message();
  // The refused client must not stay in memory either: only Acme is counted.
  EXPECT_EQ(app.Clients->Count(), 1u);
  // Each flush fails again, but the log must not repeat the message; the count at the end of the
  // test relies on these three.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(app.DB->Flush());

  fs::remove(obstacle);
  // With the folder gone, this run finds saving possible again. Acme must be in the file now, and
  // the incident gets its resolved counterpart.
  checks = core::RunHealthChecks(app, false);
  EXPECT_EQ(model::Text(find(checks, "storage")->Status), "ok");
  EXPECT_TRUE(app.Incidents->First([](const model::Incident& i) { return i.Check == "Data folders" && i.Resolved; }));
  EXPECT_NE(olvenk::testing::ReadText(env.data("db/clients.json")).find("Acme"), std::string::npos);
  ASSERT_TRUE(app.Clients->Put(refused));

  // Starts the second episode. It lasts until the stop, so the log gets a second failure line but
  // no second "saved again" line.
  fs::create_directory(obstacle);
  auto stopped = app.Stop();
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().Message().starts_with("records were not saved at stop: open " + obstacle))
      << stopped.error().Message();
  const std::string log = olvenk::testing::ReadText(app.LogFile);
  auto count = [&](const std::string& s) {
    std::size_t n = 0;
    // Each search resumes one character after the last match, which is what ends the loop at npos.
    for (auto at = log.find(s); at != std::string::npos; at = log.find(s, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("records cannot be saved: open " + obstacle), 2u) << log;  // two episodes
  EXPECT_EQ(count("records are saved again"), 1u) << log;
}

TEST(Health, OtherDHCPServersOnTheBenchNetwork) {
  Env env;
  auto& app = *env.app;
  auto other = [](const char* server, bool pxe, const char* file) {
    dhcp::OtherServer o;
    o.Server = *IPv4::Parse(server);
    o.PXE = pxe;
    o.BootFile = file;
    o.Seen = true;
    return o;
  };
  auto check = [&] {
    auto [checks, _] = core::Health(app);
    // Returns a copy, because the vector that find points into ends with this lambda.
    return *find(checks, "dhcp-others");
  };
  auto incidents = [&] {
    return app.Incidents->Find([](const model::Incident& i) { return i.Check == "Other DHCP/PXE servers"; });
  };
  // Records a normal state first, so that the later changes have something to differ from.
  core::RunHealthChecks(app, false);
  EXPECT_EQ(check().Message, "No other DHCP or PXE server seen");

  // ProxyDHCP (the default): the network's own DHCP server is expected; another PXE server is not.
  core::NoteOtherServer(app, other("192.168.1.1", false, ""));
  EXPECT_EQ(model::Text(check().Status), "ok");
  // The address that only handed out addresses before now offers a boot file, and this turns the
  // result from ok to a warning.
  core::NoteOtherServer(app, other("192.168.1.1", true, "pxelinux.0"));
  core::NoteOtherServer(app, other("192.168.1.1", true, "pxelinux.0"));  // the same again: nothing new
  auto c = check();
  EXPECT_EQ(model::Text(c.Status), "warn");
  EXPECT_EQ(c.Message, "Another DHCP/PXE server answers on this network: 192.168.1.1 offers boot file pxelinux.0");
  EXPECT_FALSE(c.Fix.empty());
  ASSERT_EQ(incidents().size(), 1u);
  EXPECT_EQ(incidents()[0].Severity, "warning");
  EXPECT_EQ(incidents()[0].Message, c.Message);

  // Full DHCP: any other server is a failure, named with what it does.
  app.UpdateSettings([](model::Settings& s) { s.BootMode = "full"; });
  core::NoteOtherServer(app, other("192.168.1.254", false, ""));
  c = check();
  EXPECT_EQ(model::Text(c.Status), "fail");
  EXPECT_EQ(c.Message,
            "Another DHCP/PXE server answers on this network: 192.168.1.1 offers boot file pxelinux.0; 192.168.1.254 "
            "hands out addresses");
  // Going from warning to failure is a change of state and adds the second incident.
  EXPECT_EQ(incidents().size(), 2u);
  EXPECT_EQ(core::RunHealthChecks(app, false).size(), core::RunHealthChecks(app, false).size());
  EXPECT_EQ(incidents().size(), 2u);  // a check that stays failed records nothing more

  // An hour without an answer from them: back to normal.
  env.clock.Advance(std::chrono::minutes(61));
  auto after = core::RunHealthChecks(app, false);
  EXPECT_EQ(model::Text(find(after, "dhcp-others")->Status), "ok");
  EXPECT_EQ(incidents().size(), 3u);
  app.UpdateSettings([](model::Settings& s) { s.BootMode = "off"; });
  core::NoteOtherServer(app, other("10.0.0.9", true, "x.0"));  // no listener runs then; nothing counts
  EXPECT_EQ(find(core::RunHealthChecks(app, false), "dhcp-others")->Message, "Network boot is off");
}
