// The health checks.
#include "core/system/health.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/strings.h"
#include "base/version.h"
#include "core/app.h"
#include "core/system/backup.h"
#include "core/boot/boot_config.h"
#include "core/images/images.h"
#include "core/system/limits.h"
#include "core/system/messages.h"
#include "model/json.h"
#include "platform/disk.h"
#include "platform/files.h"

namespace olvenk::core {
namespace fs = std::filesystem;

namespace {

// Runs the health checks, records changes of status as incidents, and answers health and incident
// queries. Each check function reports in Check values and, when repair is set, some also try to
// mend the problem and say so in Fixed. RunHealthChecks gathers them, then takes the HealthState
// mutex to add the check of other servers, compare each result with the last status of its key,
// and store the list. NoteOtherServer refreshes that one check between runs from what the network
// shows. Functions ending in Locked expect the caller to hold the mutex.
const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Three tests share one Check and run in order, so the last failure decides the message: missing
// folders give way to a failed write, and that to a failed flush. A repair that recreates the
// folders keeps the status OK and only fills Fixed.
Check storageCheck(App& app, bool repair) {
  Check c{"storage", "Data folders", model::CheckStatus::kOK, "All folders exist and are writable", "", ""};
  std::vector<std::string> missing;
  for (const auto& d : app.Boot.Dirs()) {
    if (!fs::is_directory(d)) missing.push_back(d);
  }
  if (!missing.empty()) {
    // EnsureDirs is called only when repairing. If it fails, the result is the same as without a
    // repair.
    if (repair && app.Boot.EnsureDirs()) {
      c.Fixed = "Recreated " + Join(missing, ", ");
    } else {
      c.Status = model::CheckStatus::kFail;
      c.Message = "Missing: " + Join(missing, ", ");
      c.Fix = "Recreate the folders";
    }
  }
  // A real write is tried because a folder can exist and still refuse files.
  const std::string probe = app.Boot.DataDir + "/.write-test";
  if (auto st = platform::WriteFile(probe, "ok", 0600); !st) {
    c.Status = model::CheckStatus::kFail;
    c.Message = "Cannot write to " + app.Boot.DataDir + ": " + st.error().Message();
    c.Fix = "Check folder permissions, or that the disk is not read-only";
  } else {
    IgnoreError(platform::Remove(probe),
                "the probe file is the data folder's own and is written again by the next check");
  }
  if (auto st = app.DB->Flush(); !st) {
    c.Status = model::CheckStatus::kFail;
    c.Message = msg::kHealthCannotSave + st.error().Message();
  }
  return c;
}

Check diskCheck(App& app, const char* key, const char* name, const std::string& dir) {
  Check c{key, name, model::CheckStatus::kOK, "", "", ""};
  // Unreadable free space is a warning, not a failure, since it says nothing about how full the
  // disk is.
  auto space = app.DiskSpace(dir);
  if (!space) {
    c.Status = model::CheckStatus::kWarn;
    c.Message = "Could not read free space: " + space.error().Message();
    return c;
  }
  const std::string freeText = humanBytes(space->free), totalText = humanBytes(space->total);
  // The fixed floor comes first: 1.5 GiB free of 10 GiB fails although it is 15%. Above the floor
  // the share is compared in whole numbers: of 500 GiB, 49 GiB free gives 490 < 500 and warns,
  // while 50 GiB gives 500 and passes.
  if (space->free < kDiskFailBelow) {
    c.Status = model::CheckStatus::kFail;
    c.Message = fmt::format("Only {} free of {}", freeText, totalText);
    c.Fix = "Delete old ISOs, images, or application versions, or move the content folder to a bigger disk";
  } else if (space->total > 0 && space->free * 10 < space->total) {
    c.Status = model::CheckStatus::kWarn;
    c.Message = fmt::format("{} free of {} (under 10%)", freeText, totalText);
    c.Fix = "Free up space soon";
  } else {
    c.Message = fmt::format("{} free of {}", freeText, totalText);
  }
  return c;
}

void subsystemChecks(App& app, bool repair, std::vector<Check>& out) {
  for (const auto& s : app.Subsystems()) {
    Check c{"svc-" + s.Key, s.Name, model::CheckStatus::kOK, "Running", "", ""};
    // A state other than "failed" or "stopped" is reported as running. A stopped subsystem keeps
    // the OK status, so being switched off raises no incident.
    if (s.State == "failed") {
      c.Status = model::CheckStatus::kFail;
      c.Message = s.Error;
      c.Fix = s.Hint;
      // The status stays at fail even when the restart works; the next run reads the subsystem's
      // new state.
      if (repair && app.RestartSubsystem(s.Key)) c.Fixed = "Restarted";
    } else if (s.State == "stopped") {
      c.Message = "Off";
    }
    out.push_back(c);
  }
}

Check addressCheck(App& app, bool repair) {
  Check c{"server-ip", "Server address", model::CheckStatus::kOK, "", "", ""};
  auto ip = ServerIP(app);
  if (!ip) {
    c.Status = model::CheckStatus::kFail;
    c.Message = "This computer has no IPv4 address";
    c.Fix = "Connect the server to the network";
    return c;
  }
  auto configured = app.Settings().ServerIP;
  // An empty setting means the address is chosen automatically, so there is nothing to compare. A
  // fixed one must still be among this computer's addresses.
  if (!configured.empty()) {
    auto locals = LocalIPs();
    bool present = std::any_of(locals.begin(), locals.end(), [&](const LocalIP& l) { return l.IP == configured; });
    if (!present) {
      c.Status = model::CheckStatus::kFail;
      c.Message = "The configured address " + configured + " is no longer on this computer";
      c.Fix = "Switch the server address to automatic or pick a current address";
      if (repair) {
        // Clearing the setting switches to automatic. autoIP is asked with the list already read,
        // only to name the new address in Fixed, and it may find none.
        auto [s, st] = app.UpdateSettings([](model::Settings& x) { x.ServerIP.clear(); });
        auto automatic = autoIP(locals);
        if (st) c.Fixed = "Switched to automatic address " + (automatic ? automatic->String() : std::string());
      }
      return c;
    }
  }
  c.Message = "Machines reach OLVENK at " + ServerURL(app);
  return c;
}

Check bootFilesCheck(App& app, bool repair) {
  Check c{"bootfiles", "Network boot files", model::CheckStatus::kOK, "All present", "", ""};
  std::vector<std::string> missing;
  for (const auto& f : BootFiles(app)) {
    // The ARM64 loader is optional: its absence alone does not fail the check.
    if (!f.Present && f.Name != "ipxe-arm64.efi") missing.push_back(f.Name);
  }
  if (!missing.empty()) {
    c.Status = model::CheckStatus::kFail;
    c.Message = "Missing: " + Join(missing, ", ");
    c.Fix =
        "Upload wimboot under Settings \xE2\x86\x92 Network boot, or turn on internet access so OLVENK can download it";
    if (repair) {
      // Said as it happened: a download is queued only with internet access on.
      auto done = ensureBootFiles(app);
      // Fixed is built from what was really done. Two parts read as "Restored a, b and queued a
      // download of wimboot"; with no parts it stays empty, which means that nothing was repaired.
      std::vector<std::string> parts;
      if (!done.written.empty()) parts.push_back("Restored " + Join(done.written, ", "));
      if (done.wimbootQueued)
        parts.emplace_back(parts.empty() ? "Queued a download of wimboot" : "queued a download of wimboot");
      c.Fixed = Join(parts, " and ");
    }
  }
  // Tested last, so missing agents replace the message and fix about boot files, while anything a
  // repair did stays in Fixed.
  if (!app.HasAgent("olvenk-agent.exe")) {
    c.Status = model::CheckStatus::kFail;
    c.Message = "This server was built without the Windows agents";
    c.Fix = "Install an official OLVENK release, or build with the build script";
  }
  return c;
}

// "192.168.1.1 offers boot file pxelinux.0".
std::string describe(const std::string& server, const SeenServer& s) {
  // Goes from the least known to the most: a plain DHCP server, a PXE server without a boot file
  // name, then one whose boot file is known.
  if (!s.pxe) return fmt::format(fmt::runtime(msg::kOtherDHCP), server);
  if (s.bootFile.empty()) return fmt::format(fmt::runtime(msg::kOtherPXE), server);
  return fmt::format(fmt::runtime(msg::kOtherBootFile), server, s.bootFile);
}

// The other servers seen within the window, as the mode counts them; with the health mutex held.
Check otherServersLocked(const HealthState& state, const std::string& mode, Time now) {
  Check c{"dhcp-others", msg::kOtherServersName, model::CheckStatus::kOK, msg::kNoOtherServers, "", ""};
  if (model::IsText(mode, model::BootMode::kOff)) {
    c.Message = msg::kOtherServersOff;
    return c;
  }
  std::vector<std::string> seen;
  for (const auto& [server, s] : state.others) {
    // A server seen exactly one hour ago still counts. Outside full mode, servers that only hand
    // out addresses are passed over, since the network's own DHCP server is expected there.
    if (now.Sub(s.seen) > kOtherServerWindow || (!model::IsText(mode, model::BootMode::kFull) && !s.pxe)) continue;
    seen.push_back(describe(server, s));
  }
  if (seen.empty()) return c;
  // The same finding weighs differently by mode: in full mode another server competes with this
  // one and fails the check, otherwise it only warns.
  const bool full = model::IsText(mode, model::BootMode::kFull);
  c.Status = full ? model::CheckStatus::kFail : model::CheckStatus::kWarn;
  c.Message = std::string(msg::kOtherServers) + Join(seen, "; ");
  c.Fix = full ? msg::kOtherServersFixFull : msg::kOtherServersFixProxy;
  return c;
}

Check imageCheck(App& app) {
  if (auto im = BootImage(app, ""))
    return {"image", "Windows image", model::CheckStatus::kOK, "Default: " + im->Name, "", ""};
  return {"image",
          "Windows image",
          model::CheckStatus::kWarn,
          "No Windows image imported yet",
          "Add a Windows ISO under Images and import it",
          ""};
}

std::optional<Check> watchdogCheck(App& app, bool repair) {
  const auto& svc = app.ServiceManager();
  // Without a way to ask for service states, or without the service, there is no check at all, so
  // the page shows no failure for something that was not set up.
  if (!svc.status) return std::nullopt;
  auto state = svc.status("olvenk-watchdog");
  if (!state) return std::nullopt;  // not installed
  Check c{"watchdog", "Watchdog service", model::CheckStatus::kOK, "Running", "", ""};
  if (*state != "running") {
    c.Status = model::CheckStatus::kFail;
    c.Message = "The watchdog service is " + (state->empty() ? std::string("not running") : *state);
    c.Fix = "Start the watchdog service";
    // As with subsystems, a successful start fills Fixed but leaves this run's status at fail.
    if (repair && svc.start && svc.start("olvenk-watchdog")) c.Fixed = "Started the watchdog";
  }
  return c;
}

Check jobsCheck(App& app, bool repair) {
  Check c{"jobs", "Background jobs", model::CheckStatus::kOK, "Normal", "", ""};
  Time now = app.Now();
  // Only running jobs count, and exactly eight hours is still allowed.
  auto stuck = app.Jobs->Find([&](const model::Job& j) {
    return j.Status == model::JobStatus::kRunning && now.Sub(j.Started) > kStuckJobAfter;
  });
  if (stuck.empty()) return c;
  c.Status = model::CheckStatus::kWarn;
  c.Message = fmt::format("{} job(s) have been running over 8 hours", stuck.size());
  if (repair) {
    // The repair edits the job's record: status, message and finish time. The job then no longer
    // matches the search above, so the next run does not report it.
    for (const auto& j : stuck) {
      IgnoreError(app.Jobs->Update(j.ID,
                                   [&](model::Job& x) -> Status {
                                     x.Status = model::JobStatus::kFailed;
                                     x.Message = "Stopped by the system checker after 8 hours";
                                     x.Finished = now;
                                     return {};
                                   }),
                  "the next check finds the job again");
    }
    c.Fixed = "Marked stuck jobs as failed";
  }
  return c;
}

Check logsCheck(App& app, bool repair) {
  Check c{"logs", "Log files", model::CheckStatus::kOK, "Normal size", "", ""};
  std::error_code ec;
  auto size = fs::file_size(app.LogFile, ec);
  // The error is tested first because a failed file_size returns the largest possible value, which
  // would look like a huge log. A log that does not exist yet therefore counts as normal.
  if (!ec && size > kLogWarnAbove) {
    c.Status = model::CheckStatus::kWarn;
    c.Message = "The server log is over 50 MB";
    if (repair) {
      // The limit passed on is the one tested above; a higher one here would report a rotation
      // that did not happen.
      RotateIfLarge(app.LogFile, kLogWarnAbove);
      c.Fixed = "Rotated the log";
    }
  }
  return c;
}

std::optional<Check> backupCheck(App& app) {
  if (!app.Settings().Backup.Enabled) return std::nullopt;
  auto list = Backups(app);
  if (list.empty())
    return Check{"backup", "Backups", model::CheckStatus::kWarn, "No backup yet", "Run a backup from Settings", ""};
  // Backups returns the newest first, so the front entry is the last backup. Months count from 1
  // and the name table from 0, hence the subtraction in the messages.
  auto f = list.front().Time.Fields();
  // Exactly 72 hours is still fine. A backup from Monday 02:00 passes until Thursday 02:00 and
  // warns after that, then showing the day without the time.
  if (app.Now().Sub(list.front().Time) <= std::chrono::hours(72)) {
    return Check{"backup",
                 "Backups",
                 model::CheckStatus::kOK,
                 fmt::format("Last backup {} {} {:02}:{:02}", kMonths[f.month - 1], f.day, f.hour, f.minute),
                 "",
                 ""};
  }
  return Check{
      "backup", "Backups", model::CheckStatus::kWarn, fmt::format("Last backup {} {}", kMonths[f.month - 1], f.day),
      "",       ""};
}

void importWatchdogIncidents(App& app) {
  const std::string path = app.Boot.DataDir + "/logs/watchdog-incidents.jsonl";
  std::ifstream in(path);
  if (!in) return;
  std::string line;
  while (std::getline(in, line)) {
    // Lines over 64 KiB are skipped, as are blank ones and those that do not parse, so one damaged
    // line does not hold up the rest.
    if (line.size() > std::size_t{64} * 1024) continue;
    model::Incident inc;
    if (TrimSpace(line).empty() || !model::FromJSON(line, inc)) continue;
    // The ID read from the line is dropped, so it cannot name a record already in the history.
    inc.ID.clear();
    IgnoreError(app.Incidents->Put(inc), "the incident history holds its changes while records cannot be saved");
  }
  // Closed before the removal, because Windows does not normally delete a file that is still open.
  in.close();
  IgnoreError(platform::Remove(path),
              "its incidents are in the history: a file left behind is read again, its lines doubled at worst");
}

void pruneIncidents(App& app) {
  // The count is tested first to avoid copying and sorting the whole history on a normal run. With
  // 503 incidents, the loop deletes indexes 500 to 502, the three oldest.
  if (app.Incidents->Count() <= kIncidentLimit) return;
  auto all = app.Incidents->All();
  std::stable_sort(all.begin(), all.end(),
                   [](const model::Incident& a, const model::Incident& b) { return a.Time.After(b.Time); });
  for (std::size_t i = kIncidentLimit; i < all.size(); ++i)
    IgnoreError(app.Incidents->Delete(all[i].ID), "the next prune removes what is left");
}

// Records c against the status its key had before (an incident when it changed), with the health
// mutex held.
void recordLocked(App& app, HealthState& state, const Check& c, Time now) {
  // Only a change is recorded. OK to warn writes a warning, warn to warn writes nothing, warn to
  // fail writes an error, and fail to OK writes a resolved "Back to normal". A key seen for the
  // first time is recorded unless it is OK.
  auto it = state.prev.find(c.Key);
  if (c.Status != model::CheckStatus::kOK && (it == state.prev.end() || it->second != c.Status)) {
    model::Incident inc;
    inc.Time = now;
    inc.Source = "health";
    inc.Severity = c.Status == model::CheckStatus::kWarn ? "warning" : "error";
    inc.Check = c.Name;
    inc.Message = c.Message;
    inc.Action = c.Fixed;
    IgnoreError(app.Incidents->Put(inc), "the incident history holds its changes while records cannot be saved");
  } else if (c.Status == model::CheckStatus::kOK && it != state.prev.end() && it->second != model::CheckStatus::kOK) {
    model::Incident inc;
    inc.Time = now;
    inc.Source = "health";
    inc.Severity = "info";
    inc.Check = c.Name;
    inc.Message = "Back to normal";
    inc.Resolved = true;
    IgnoreError(app.Incidents->Put(inc), "the incident history holds its changes while records cannot be saved");
  }
  // Stored whether or not an incident was written, as the next comparison starts from here.
  state.prev[c.Key] = c.Status;
}

}  // namespace

void NoteOtherServer(App& app, const dhcp::OtherServer& o) {
  const std::string mode = app.Settings().BootMode;
  if (model::IsText(mode, model::BootMode::kOff) || (!model::IsText(mode, model::BootMode::kFull) && !o.PXE)) return;
  auto& state = app.HealthData();
  const Time now = app.Now();
  {
    std::lock_guard lk(state.mu);
    const std::string key = o.Server.String();
    auto [it, added] = state.others.try_emplace(key);
    SeenServer& s = it->second;
    // A change is a new server, its first PXE answer, or a different boot file. A datagram without
    // a boot file name neither counts as one nor erases the name already known.
    const bool changed = added || (o.PXE && !s.pxe) || (!o.BootFile.empty() && o.BootFile != s.bootFile);
    s.pxe = s.pxe || o.PXE;
    if (!o.BootFile.empty()) s.bootFile = o.BootFile;
    // Set before the early return, so repeated answers keep the server within the window without a
    // new check or event each time.
    s.seen = now;
    if (!changed) return;
    Check c = otherServersLocked(state, mode, now);
    recordLocked(app, state, c, now);
    auto at =
        std::find_if(state.checks.begin(), state.checks.end(), [](const Check& x) { return x.Key == "dhcp-others"; });
    // Replaced in place to keep its position in the list. Before the first run nothing is added,
    // because that run builds the check itself; the status is already in prev by then, so an
    // unchanged status is not recorded twice.
    if (at != state.checks.end()) *at = c;
    else if (!state.ran.IsZero()) state.checks.push_back(c);
  }
  // Published after the mutex is released, so a subscriber can call Health, which takes it.
  app.Events->Publish(model::EventKind::kHealth);
}

// Units are powers of 1024 and megabytes are cut to whole numbers: 1023 MiB gives "1023 MB", 1536
// MiB gives "1.5 GB", and anything under 1 MiB gives "0 MB".
std::string humanBytes(std::uint64_t n) {
  if (n >= (1ull << 40)) return fmt::format("{:.1f} TB", static_cast<double>(n) / static_cast<double>(1ull << 40));
  if (n < (1ull << 30)) return fmt::format("{} MB", n >> 20);
  return fmt::format("{:.1f} GB", static_cast<double>(n) / static_cast<double>(1ull << 30));
}

std::vector<Check> RunHealthChecks(App& app, bool repair) {
  std::vector<Check> checks;
  checks.push_back(storageCheck(app, repair));
  checks.push_back(diskCheck(app, "disk-content", "Content disk space", app.Boot.ContentDir));
  // When both folders share a volume, a second check would only repeat the first.
  if (!platform::SameVolume(app.Boot.ContentDir, app.Boot.DataDir)) {
    checks.push_back(diskCheck(app, "disk-data", "Data disk space", app.Boot.DataDir));
  }
  subsystemChecks(app, repair, checks);
  checks.push_back(addressCheck(app, repair));
  checks.push_back(bootFilesCheck(app, repair));
  checks.push_back(imageCheck(app));
  if (auto w = watchdogCheck(app, repair)) checks.push_back(*w);
  checks.push_back(jobsCheck(app, repair));
  checks.push_back(logsCheck(app, repair));
  if (auto b = backupCheck(app)) checks.push_back(*b);

  auto& state = app.HealthData();
  {
    std::lock_guard lk(state.mu);
    Time now = app.Now();
    // The other servers are read under the mutex the listeners write them under.
    auto at = std::find_if(checks.begin(), checks.end(), [](const Check& c) { return c.Key == "server-ip"; });
    // Goes just before the server address. addressCheck uses that key on every path, so the search
    // finds it.
    checks.insert(at, otherServersLocked(state, app.Settings().BootMode, now));
    // Runs on the full list, including the check just inserted, before the mutex is released.
    // NoteOtherServer therefore cannot change prev halfway through.
    for (const auto& c : checks) recordLocked(app, state, c, now);
    state.checks = checks;
    state.ran = now;
  }
  // Imported before pruning, so the watchdog's incidents count towards the limit too.
  importWatchdogIncidents(app);
  pruneIncidents(app);
  app.Events->Publish(model::EventKind::kHealth);
  return checks;
}

std::pair<std::vector<Check>, Time> Health(App& app) {
  auto& state = app.HealthData();
  {
    std::lock_guard lk(state.mu);
    // A set time marks that a run has finished, so stored results are returned however old they
    // are.
    if (!state.ran.IsZero()) return {state.checks, state.ran};
  }
  // The mutex is free again here: RunHealthChecks locks it too, and a std::mutex cannot be locked
  // twice by one thread.
  auto checks = RunHealthChecks(app, false);
  return {checks, app.Now()};
}

std::vector<model::Incident> RecentIncidents(App& app, std::size_t n) {
  auto all = app.Incidents->All();
  std::stable_sort(all.begin(), all.end(),
                   [](const model::Incident& a, const model::Incident& b) { return a.Time.After(b.Time); });
  // Cut after sorting, so the newest remain. A history shorter than n is returned whole.
  if (all.size() > n) all.resize(n);
  return all;
}

model::HealthSummary HealthSummary(App& app) {
  model::HealthSummary h;
  for (const auto& s : app.Subsystems()) {
    // A failure of another subsystem shows in the map but leaves OK alone.
    if (s.Key == "http" && s.State == "failed") h.OK = false;
    h.Subsystems.insert_or_assign(s.Key, s.State);
  }
  h.Uptime = std::chrono::duration_cast<std::chrono::seconds>(app.Uptime()).count();
  h.Version = kVersion;
  return h;
}

}  // namespace olvenk::core
