// FirstbootAgent: setup wait, the plan with its applications, scripts and tweaks, completion and
// cleanup, all resumable from state.json.
#include "agentlib/firstboot_agent.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "agentlib/files.h"
#include "agentlib/limits.h"
#include "agentlib/messages.h"
#include "agentlib/safe_name.h"
#include "agentlib/tool_output.h"
#include "agentlib/unzip.h"
#include "base/strings.h"
#include "base/windows_args.h"

namespace olvenk::agentlib {
namespace {

namespace fs = std::filesystem;
using std::chrono::duration_cast;
using std::chrono::seconds;

// Finishes a deployment as a Windows service: it waits for setup and the server, fetches a plan,
// runs scripts, installs applications, applies settings, reports completion and removes itself.
// RunService drives this: fetchPlan fills state_, execute works through it, and complete or
// cleanup ends the job. Finished steps are marked in state_ and written by saveState, so a run
// after a restart skips them. client_ exists only once RunService has read the deploy
// configuration, and requests depend on it. A 401 for the plan or a download leads to cleanup
// without a completion report.
std::string joinArgs(const std::vector<std::string>& args) { return Join(args, " "); }

// Explains Windows Installer exit codes in failure messages. Other codes add nothing, and the
// caller trims the blank this leaves.
const char* exitNote(std::int64_t code) {
  switch (code) {
    case 1603: return msg::kExit1603;
    case 1618: return msg::kExit1618;
    case 1619: return msg::kExit1619;
    case 1638: return msg::kExit1638;
    case 1641:
    case 3010: return msg::kExitRestart;
    default: return "";
  }
}

constexpr const char* kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// 32-bit installers on 64-bit Windows register here, so detected looks under both keys.
constexpr const char* kUninstall32 = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr const char* kCurrentVersion = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// Plain package names without version or publisher. applyTweaks puts each in single quotes inside
// a PowerShell command, so a name must not contain one.
const char* const kConsumerApps[] = {
    "Microsoft.BingNews",
    "Microsoft.BingWeather",
    "Microsoft.GamingApp",
    "Microsoft.XboxApp",
    "Microsoft.XboxGamingOverlay",
    "Microsoft.XboxGameOverlay",
    "Microsoft.XboxIdentityProvider",
    "Microsoft.XboxSpeechToTextOverlay",
    "Microsoft.Xbox.TCUI",
    "Microsoft.MicrosoftSolitaireCollection",
    "Microsoft.ZuneMusic",
    "Microsoft.ZuneVideo",
    "Microsoft.WindowsFeedbackHub",
    "Microsoft.GetHelp",
    "Microsoft.Getstarted",
    "Microsoft.People",
    "Microsoft.YourPhone",
    "Microsoft.MicrosoftOfficeHub",
    "Clipchamp.Clipchamp",
    "Microsoft.549981C3F5F10",
    "MicrosoftCorporationII.QuickAssist",
    "Microsoft.Todos",
    "Microsoft.PowerAutomateDesktop",
    "Microsoft.BingSearch",
};

// Start of the argument list for runs with -File; callers add the file and its arguments after it.
const std::vector<std::string> kPowerShell = {"-NoProfile", "-ExecutionPolicy", "Bypass", "-NonInteractive"};

}  // namespace

// Compares versions part by part as numbers, so "2.10" is above "2.9", which a text comparison
// would get wrong.
bool VersionAtLeast(std::string_view have, std::string_view want) {
  auto parts = [](std::string_view v) {
    std::vector<std::int64_t> out;
    for (const auto& p : Split(TrimSpace(v), ".")) {
      std::int64_t n = 0;
      for (char c : p) {
        // Reading stops at the first character that is no digit: "3beta" counts as 3 and "beta" as
        // 0.
        if (c < '0' || c > '9') break;
        // Digits past this bound are dropped, which keeps n below 10,000,000,000 and clear of
        // overflow.
        if (n < 1'000'000'000) n = n * 10 + (c - '0');
      }
      out.push_back(n);
    }
    return out;
  };
  auto a = parts(have), b = parts(want);
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    // A missing part counts as 0, so "1.2" satisfies "1.2.0".
    std::int64_t x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y;
  }
  return true;
}

RestartNeed RestartFor(std::string_view reboot, std::int64_t exitCode, bool installed) {
  RestartNeed r;
  if (!installed) return r;
  // "after" restarts after every successful install, even with exit code 0. The other settings
  // matter only when the installer itself asked for a restart.
  if (reboot == "after") {
    r.now = true;
  } else if (exitCode == 3010 || exitCode == 1641) {
    // With code 3010, "end" puts the restart off, "none" drops it, and any other text, the empty
    // one included, restarts now.
    if (reboot == "end") r.atEnd = true;
    else if (reboot != "none") r.now = true;
  }
  return r;
}

std::string DurationText(std::chrono::seconds d) {
  auto n = d.count();
  if (n < 60) return fmt::format("{}s", n);
  if (n < 3600) return fmt::format("{}m{}s", n / 60, n % 60);
  // 3725 seconds give 1h2m5s.
  return fmt::format("{}h{}m{}s", n / 3600, n % 3600 / 60, n % 60);
}

std::string ExpandWinVars(winsys::System& sys, std::string_view text) {
  std::string s(text);
  // These names are replaced first, in any letter case; the second pass below takes every other
  // %NAME% as written.
  for (const char* name : {"ProgramFiles(x86)", "ProgramFiles", "ProgramData", "SystemRoot", "SystemDrive", "windir",
                           "CommonProgramFiles", "PUBLIC"}) {
    std::string token = std::string("%") + name + "%";
    std::string value = std::string_view(name) == "ProgramData" ? sys.ProgramData() : sys.Getenv(name);
    // The position is found in a lower-case copy and used in s, so ToLower must keep the length.
    // The search goes on behind the inserted value, so a value that contains its own token cannot
    // loop for ever.
    for (std::size_t i = 0; (i = ToLower(s).find(ToLower(token), i)) != std::string::npos;) {
      s.replace(i, token.size(), value);
      i += value.size();
    }
  }
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    auto open = s.find('%', i);
    auto close = open == std::string::npos ? open : s.find('%', open + 1);
    // A "%" without a partner stays as text: in "a%TEMP%b%" the variable is replaced and the final
    // "b%" is copied unchanged.
    if (close == std::string::npos) {
      out += s.substr(i);
      break;
    }
    out += s.substr(i, open - i);
    out += sys.Getenv(s.substr(open + 1, close - open - 1));
    i = close + 1;
  }
  return out;
}

FirstbootAgent::FirstbootAgent(winsys::System& sys, winsys::HttpTransport& http) : sys_(sys), http_(http) {
  // Kept as a Windows path for commands; file operations in this process pass it through
  // sys_.Local first.
  base_ = sys_.ProgramData() + "\\OLVENK";
}

Status FirstbootAgent::Install() {
  const std::string self = sys_.SelfPath();
  // The quotes belong to the stored command line: a program path with spaces would otherwise be
  // split at the first one.
  const std::string bin = "\"" + self + "\" run --service";
  auto created = sys_.Run(
      "sc.exe", {"create", msg::kServiceName, "binPath=", bin, "start=", "auto", "DisplayName=", msg::kServiceDisplay});
  if (!created) return std::unexpected(created.error());
  // 1073: the service exists already (the install is run again); any other code leaves no service
  // to finish the deployment.
  if (created->exitCode != 0 && created->exitCode != 1073) {
    return Failf(fmt::runtime(msg::kServiceNotCreated), created->exitCode, TrimSpace(created->output));
  }
  IgnoreError(sys_.Run("sc.exe", {"description", msg::kServiceName, msg::kServiceDescription}),
              "the description is only shown in the service list");
  // Restarts after 10, 30 and 60 seconds (the actions are in milliseconds); the failure count is
  // reset after 3600 seconds without a failure.
  IgnoreError(sys_.Run("sc.exe", {"failure", msg::kServiceName, "reset=", "3600",
                                  "actions=", "restart/10000/restart/30000/restart/60000"}),
              "the service runs without failure actions; a run that ends is started again at the next boot");
  IgnoreError(sys_.Run("sc.exe", {"failureflag", msg::kServiceName, "1"}),
              "failure actions also when the service stops with an error of its own; a crash still has them");
  IgnoreError(sys_.Run("sc.exe", {"start", msg::kServiceName}), "the service starts at the next boot all the same");
  return {};
}

void FirstbootAgent::log(const std::string& text) {
  std::error_code ec;
  fs::create_directories(sys_.Local(base_), ec);
  // Opened and closed for each line, so earlier lines are already handed to the system when the
  // machine restarts. A failure to write is ignored, since logging must not stop the deployment.
  std::ofstream f(sys_.Local(base_ + "\\firstboot.log"), std::ios::binary | std::ios::app);
  f << sys_.LocalTimeText() << "  " << text << "\r\n";
}

void FirstbootAgent::report(const std::string& step, const std::string& state, std::int64_t progress,
                            const std::string& message, std::vector<std::string> lines) {
  ProgressReport r;
  r.Step = step;
  r.State = state;
  r.Progress = progress;
  r.Message = message;
  r.Status = "firstboot";
  // Lines left from an outage go first, which keeps the log in order of time.
  r.Log = pending_;
  r.Log.insert(r.Log.end(), lines.begin(), lines.end());
  std::string body = EncodeProgress(r);
  // The outcome is not returned to the caller: a report that does not get through leaves the
  // deployment running, and pending_ stays for the next one.
  auto st = Retry(sys_, limits::kFirstbootReportAttempts, limits::kFirstbootReportDelay, [&]() -> Status {
    auto res = client_->Do("POST", "/api/agent/progress", &body);
    if (!res) return std::unexpected(res.error());
    return {};
  });
  // What happened while the server was away travels with the first report it takes.
  if (st) pending_.clear();
}

// Returns false when a stop was asked for during the wait. Callers must then leave at once without
// marking the current work as done.
bool FirstbootAgent::pause(std::chrono::seconds d) {
  // Without a stop signal the full time is slept and the answer is true.
  if (!stop_) {
    sys_.Sleep(d);
    return true;
  }
  return !stop_->WaitFor(d);
}

bool FirstbootAgent::waitForServer() {
  std::chrono::seconds delay = limits::kHealthEvery;
  const auto since = sys_.Now();
  std::string lastError;
  for (;;) {
    if (stop_ && stop_->Closed()) return false;
    // Any error counts as away, a status outside 200-299 included, because Do turns both into
    // errors.
    auto r = client_->Do("GET", "/api/health");
    if (r) {
      // Empty when the first request succeeded; a server that was there from the start causes no
      // log line.
      if (!lastError.empty()) {
        auto away = std::chrono::duration_cast<std::chrono::seconds>(sys_.Now() - since);
        std::string line = fmt::format(msg::kServerBack, DurationText(away), lastError);
        log(line);
        // Queued for the next report, so the server learns of the outage as well.
        pending_.push_back(line);
      }
      return true;
    }
    // Each new reason is logged once, however long it lasts.
    if (r.error().Message() != lastError) {
      lastError = r.error().Message();
      log(fmt::format(msg::kServerUnreachable, lastError));
    }
    if (!pause(delay)) return false;
    delay = std::min(delay * 2, std::chrono::seconds(limits::kLongestPause));
  }
}

FirstbootAgent::Ended FirstbootAgent::fetchPlan() {
  std::chrono::seconds delay = limits::kPlanDelay;
  for (;;) {
    std::string planText;
    FirstbootPlan plan;
    // A plan that cannot be decoded is no API error, so Retry asks again for it just as after a
    // transport fault. Text and plan are set together, and only by a successful try.
    auto st = Retry(sys_, limits::kPlanAttempts, limits::kPlanDelay, [&]() -> Status {
      auto r = client_->Do("GET", "/api/agent/firstboot");
      if (!r) return std::unexpected(r.error());
      auto p = DecodeFirstbootPlan(*r);
      if (!p) return std::unexpected(p.error());
      planText = *r;
      plan = *p;
      return {};
    });
    if (st) {
      // The raw text also serves as the mark that a plan is present: RunService fetches one only
      // while it is empty.
      state_.PlanJSON = planText;
      state_.Plan = plan;
      return Ended::kDone;
    }
    // The token no longer works: the deployment was completed, replaced or deleted.
    if (APIStatus(st.error()) == 401) {
      log(fmt::format(msg::kNoPlan, st.error().Message()));
      return Ended::kTokenGone;
    }
    // Anything else can still be mended on the dashboard or by the network: ask again, slower.
    std::string line = fmt::format(msg::kNoPlanRetry, st.error().Message(), DurationText(delay));
    log(line);
    // The line includes the pause, so repeats are equal, and left out, only once the pause has
    // stopped growing and nothing else was queued in between.
    if (pending_.empty() || pending_.back() != line) pending_.push_back(line);
    if (!pause(delay)) return Ended::kStopped;
    delay = std::min(delay * 2, std::chrono::seconds(limits::kLongestPause));
    // A round of plan requests starts only after the server answers again, so the attempts are not
    // spent on an outage.
    if (!waitForServer()) return Ended::kStopped;
  }
}

Status FirstbootAgent::saveState() {
  // The state holds the BitLocker recovery password once known: readable only by the local
  // system account and administrators.
  auto st = sys_.WriteRestricted(base_ + "\\state.json", EncodeState(state_));
  // Logged here because the callers go on without the result.
  if (!st) log(st.error().Message());
  return st;
}

Status FirstbootAgent::RunService(Signal* stop) {
  // pause and waitForServer watch this signal; it may be null, and then nothing interrupts a wait.
  stop_ = stop;
  auto text = ReadWhole(sys_.Local(base_ + "\\deploy.json"));
  if (!text) {
    std::string why = fmt::format(msg::kNoDeployJSON, "open " + base_ + "\\deploy.json: the file does not exist");
    log(why);
    return Fail(why);
  }
  auto cfg = DecodeDeployConfig(*text);
  if (!cfg) {
    std::string why = fmt::format(msg::kNoDeployJSON, cfg.error().Message());
    log(why);
    return Fail(why);
  }
  // Must come before the first report, download or waitForServer, since all of them use client_.
  client_.emplace(sys_, http_, cfg->Server, cfg->Token);

  bool said = false;
  for (;;) {
    auto a = sys_.RegDWORD(winsys::Root::kLocalMachine, "SYSTEM\\Setup", "SystemSetupInProgress");
    auto b = sys_.RegDWORD(winsys::Root::kLocalMachine, "SYSTEM\\Setup", "OOBEInProgress");
    // A value that is missing counts as 0. Both must be clear, because installers started while
    // setup is still running could collide with it.
    if ((!a || *a == 0) && (!b || *b == 0)) break;
    if (!said) log(msg::kWaitingSetup);
    said = true;
    if (!pause(limits::kSetupPoll)) return {};
  }
  // Repeats what Install sets, so the actions are in place even if that command failed then.
  IgnoreError(sys_.Run("sc.exe", {"failure", msg::kServiceName, "reset=", "3600",
                                  "actions=", "restart/10000/restart/30000/restart/60000"}),
              "the service runs without failure actions; a run that ends is started again at the next boot");
  IgnoreError(sys_.Run("sc.exe", {"failureflag", msg::kServiceName, "1"}),
              "failure actions also when the service stops with an error of its own; a crash still has them");

  if (auto s = ReadWhole(sys_.Local(base_ + "\\state.json"))) {
    // A missing or undecodable state leaves state_ at its defaults, and the deployment starts from
    // the beginning.
    if (auto st = DecodeState(*s)) state_ = *st;
  }
  log(fmt::format(msg::kWaitingServer, client_->Server()));
  if (!waitForServer()) return {};

  // After a restart the plan comes from the saved state, so indexes and IDs recorded as done still
  // refer to the same plan.
  if (state_.PlanJSON.empty()) {
    switch (fetchPlan()) {
      // The refused token also rules out a completion report, so only the clean-up is left.
      case Ended::kTokenGone: cleanup(); return {};
      case Ended::kStopped: return {};
      default: break;
    }
    IgnoreError(saveState(), "an unsaved state only repeats finished steps after a restart");
    report("setup", "done", 60, msg::kSetupFinished, {msg::kSetupFinishedLog});
  }
  switch (execute()) {
    case Ended::kDone: complete(); break;
    case Ended::kTokenGone: cleanup(); break;
    // A stop or a pending restart leaves the files and the service in place, so the next start
    // resumes from the saved state.
    default: break;
  }
  return {};
}

FirstbootAgent::Ended FirstbootAgent::execute() {
  const auto& plan = state_.Plan;
  runScripts("before-apps");

  if (plan.DriverMSI && !state_.DriverMSI) {
    report("drivers", "running", 61, msg::kDriverMSI);
    std::string file = base_ + "\\cache\\" + SafeName(plan.DriverMSI->FileName);
    std::error_code ec;
    fs::create_directories(sys_.Local(base_ + "\\cache"), ec);
    auto dl = client_->Download(plan.DriverMSI->URL, sys_.Local(file), plan.DriverMSI->Size, plan.DriverMSI->SHA256);
    // Only a refused token ends the run here; after any other download error the deployment goes
    // on without this package.
    if (!dl && APIStatus(dl.error()) == 401) return Ended::kTokenGone;
    if (dl) {
      auto r = sys_.Run("msiexec.exe", {"/i", file, "/qn", "/norestart"});
      // -1 stands for an msiexec that could not be run.
      std::int64_t code = r ? r->exitCode : -1;
      log(fmt::format(msg::kDriverMSIExit, code));
      // The installer's request for a restart is put off to the end, so that the applications are
      // not held up.
      if (code == 3010 || code == 1641) state_.RebootAtEnd = true;
    }
    // Set after a failure too: the package gets one try and is not repeated after a restart.
    state_.DriverMSI = true;
    IgnoreError(saveState(), "an unsaved state only repeats finished steps after a restart");
  }

  if (!plan.Apps.empty()) {
    report("apps", "running", 62, msg::kInstallingApps);
    const std::size_t n = plan.Apps.size();
    for (std::size_t i = 0; i < n; ++i) {
      const auto& app = plan.Apps[i];
      // Failed applications are recorded as well, so they are skipped like installed ones.
      if (state_.Done.contains(app.ID)) continue;
      // Multiplied before dividing, as i / n alone would be 0. Four applications start at 62, 70,
      // 78 and 86, below the 95 reported at the end.
      report("apps", "running", 62 + static_cast<std::int64_t>(33 * i / n),
             fmt::format(msg::kInstallingApp, app.Name, app.Version, i + 1, n));
      auto out = installApp(app);
      if (out.tokenGone) return Ended::kTokenGone;
      if (out.stopped) return Ended::kStopped;
      // Recorded before the result is sent and before any restart; otherwise the next run would
      // install the application again.
      state_.Done[app.ID] = true;
      IgnoreError(saveState(), "an unsaved state only repeats finished steps after a restart");
      std::string body = EncodeAppResult(out.result);
      IgnoreError(Retry(sys_, limits::kFirstbootReportAttempts, limits::kFirstbootReportDelay,
                        [&]() -> Status {
                          auto r = client_->Do("POST", "/api/agent/app-result", &body);
                          if (!r) return std::unexpected(r.error());
                          return {};
                        }),
                  "the app's outcome also reaches the server in the progress log");
      if (out.rebootNow) {
        // The count is saved before the restart, so the limit holds across restarts. Past the
        // limit the loop goes on with the next application without restarting.
        state_.Reboots++;
        IgnoreError(saveState(), "an unsaved count only allows one restart more");
        if (state_.Reboots > limits::kMaxReboots) {
          log(msg::kTooManyReboots);
        } else {
          report("apps", "running", -1, fmt::format(msg::kRestartingAfter, app.Name));
          reboot(limits::kAppRebootDelay);
          return Ended::kRestart;
        }
      }
      if (out.rebootAtEnd) {
        // Only remembered here; complete acts on it once the server has taken the completion or
        // refused it.
        state_.RebootAtEnd = true;
        IgnoreError(saveState(), "an unsaved state only repeats finished steps after a restart");
      }
    }
    report("apps", "done", 95, msg::kAppsFinished);
  }

  runScripts("after-apps");

  if (!state_.TweaksDone) {
    report("scripts", "running", 96, msg::kApplyingSettings);
    applyTweaks();
    // Set after the last setting, so an interrupted pass is repeated from its start.
    state_.TweaksDone = true;
    IgnoreError(saveState(), "an unsaved state only repeats finished steps after a restart");
    report("scripts", "done", 97, msg::kSettingsApplied);
  }
  return Ended::kDone;
}

void FirstbootAgent::runScripts(const std::string& pass) {
  const auto& scripts = state_.Plan.Scripts;
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    const auto& s = scripts[i];
    // A script without a phase belongs to the pass after the applications.
    if (!(s.Phase == pass || (pass == "after-apps" && s.Phase.empty()))) continue;
    // Built from the position in the whole list, so scripts with equal names stay apart: the third
    // script in the later pass is "after-apps-2". The key also names its file.
    std::string key = fmt::format("{}-{}", pass, i);
    if (state_.ScriptsDone.contains(key)) continue;
    report("scripts", "running", -1, msg::kRunningScript + s.Name);
    std::string file = base_ + "\\script-" + key + ".ps1";
    // A script that cannot be written is not run: a file left from an earlier try could be.
    Result<winsys::RunResult> r = Fail("not run");
    if (auto written = sys_.WriteRestricted(file, s.Body); !written) {
      r = Failf(fmt::runtime(msg::kCannotWriteScript), written.error().Message());
    } else {
      std::vector<std::string> args = kPowerShell;
      args.insert(args.end(), {"-File", file});
      winsys::RunOptions opts;
      opts.timeout = limits::kScriptTimeout;
      r = sys_.Run("powershell.exe", args, opts);
    }
    std::error_code ec;
    fs::remove(sys_.Local(file), ec);
    // -1 stands for a script that was not written or could not be started; the text then comes
    // from the error.
    std::int64_t code = r ? r->exitCode : -1;
    std::string output = r ? r->output : r.error().Message();
    log(fmt::format(msg::kScriptLog, key, code, LastChars(output, limits::kScriptLogTail)));
    // Marked whatever the exit code, so a failing script is reported once and does not hold up the
    // steps after it.
    state_.ScriptsDone[key] = true;
    IgnoreError(saveState(), "an unsaved state only repeats finished steps after a restart");
    std::string text =
        code == 0 ? fmt::format(msg::kScriptFinished, Quote(s.Name), code)
                  : fmt::format(msg::kScriptFailed, Quote(s.Name), code, LastChars(output, limits::kScriptReportTail));
    report("scripts", "running", -1, text, {text});
  }
}

bool FirstbootAgent::detected(const model::Detection& d) {
  if (d.Type == "msi") {
    std::string code(TrimSpace(d.Value));
    // An empty code would test the Uninstall key itself, which exists on Windows, and so report
    // the product as present.
    if (code.empty()) return false;
    return sys_.RegKeyExists(winsys::Root::kLocalMachine, std::string(kUninstall) + "\\" + code, "") ||
           sys_.RegKeyExists(winsys::Root::kLocalMachine, std::string(kUninstall32) + "\\" + code, "");
  }
  if (d.Type == "file") {
    std::string path = ExpandWinVars(sys_, d.Path.empty() ? d.Value : d.Path);
    // With no path there is nothing to look for, and the application counts as absent.
    if (TrimSpace(path).empty()) return false;
    std::error_code ec;
    return fs::exists(sys_.Local(path), ec);
  }
  if (d.Type == "registry") {
    auto root = winsys::ParseRoot(d.Path);
    if (!root) return false;
    if (!sys_.RegKeyExists(root->first, root->second, d.Value)) return false;
    // Without a wanted version, or without a named value to compare, the key or value being there
    // is enough.
    if (d.Version.empty() || d.Value.empty()) return true;
    auto v = sys_.RegString(root->first, root->second, d.Value);
    if (!v) {
      // The version may be stored as a number: a DWORD of 5 is compared as "5".
      auto n = sys_.RegDWORD(root->first, root->second, d.Value);
      return n && VersionAtLeast(std::to_string(*n), d.Version);
    }
    return VersionAtLeast(*v, d.Version);
  }
  // Unknown types, "none" among them, are not detected; installApp therefore asks only when there
  // is a rule.
  return false;
}

FirstbootAgent::Outcome FirstbootAgent::installApp(const FirstbootApp& app) {
  Outcome o;
  auto& res = o.result;
  res.AppID = app.ID;
  res.Name = app.Name;
  res.Version = app.Version;
  const auto started = sys_.Now();
  // Fills in and logs the result, then returns a copy of o, so the restart flags must be set
  // before it is called.
  auto finish = [&](const std::string& status, std::int64_t code, const std::string& message) {
    res.Status = status;
    res.ExitCode = code;
    res.Message = message;
    res.Seconds = duration_cast<seconds>(sys_.Now() - started).count();
    log(fmt::format(msg::kAppLog, app.Name, app.Version, status, code, message));
    return o;
  };

  // Without a rule there is no early way out, and the exit code alone decides about success.
  const bool hasRule = !app.Detection.Type.empty() && app.Detection.Type != "none";
  if (hasRule && detected(app.Detection)) return finish("installed", 0, msg::kAlreadyPresent);

  std::error_code ec;
  fs::create_directories(sys_.Local(base_ + "\\cache"), ec);
  fs::create_directories(sys_.Local(base_ + "\\logs"), ec);
  // Names from the server become path components only through SafeName.
  const std::string id = SafeName(app.ID);
  const std::string file = base_ + "\\cache\\" + SafeName(app.File.FileName);
  // After an outage the same download is started again and resumes from the bytes already in the
  // cache.
  for (;;) {
    auto dl = client_->Download(app.File.URL, sys_.Local(file), app.File.Size, app.File.SHA256);
    if (dl) break;
    if (APIStatus(dl.error()) == 401) {
      o.tokenGone = true;
      return o;
    }
    // A server that went away in the middle is waited for; one that answers refused the file.
    if (client_->Do("GET", "/api/health")) return finish("failed", 0, msg::kAppDownloadFailed + dl.error().Message());
    if (!waitForServer()) {
      o.stopped = true;
      return o;
    }
  }
  // A time-out of 0 or below selects the default.
  auto timeout = app.TimeoutMinutes > 0 ? std::chrono::minutes(app.TimeoutMinutes) : limits::kDefaultInstallTimeout;
  winsys::RunOptions opts;
  opts.timeout = timeout;
  // Split for PowerShell scripts, which take a list. The msi, exe and install.cmd runs use
  // app.Args as it was written.
  const auto args = SplitCommandLine(app.Args);
  Result<winsys::RunResult> run = Fail("no installer");
  const std::string type = ToLower(app.Type);
  if (type == "msi") {
    // msiexec reads its own command line: properties such as INSTALLDIR="C:\Program Files\Tool"
    // must reach it as written. It must not restart the machine itself either: the agent decides.
    std::string line = "/i " + QuoteWindowsArg(file);
    if (!TrimSpace(app.Args).empty()) line += " " + std::string(TrimSpace(app.Args));
    // Each default is added only when its switch is missing. The test looks for part of the text,
    // so "/qb" or "/quiet" already counts as "/q" and keeps /qn away.
    if (!ContainsFold(app.Args, "/q")) line += " /qn";
    if (!ContainsFold(app.Args, "/norestart")) line += " /norestart";
    if (!ContainsFold(app.Args, "/l")) line += " /l*v " + QuoteWindowsArg(base_ + "\\logs\\" + id + ".log");
    run = sys_.RunVerbatim("msiexec.exe", line, opts);
  } else if (type == "ps1") {
    std::vector<std::string> a = kPowerShell;
    a.insert(a.end(), {"-File", file});
    a.insert(a.end(), args.begin(), args.end());
    run = sys_.Run("powershell.exe", a, opts);
  } else if (type == "msix") {
    std::vector<std::string> a = {"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command"};
    // Inside a PowerShell string in single quotes, a doubled quote stands for one: O'Neil.msix is
    // passed as 'O''Neil.msix'.
    a.push_back(
        fmt::format("Add-AppxProvisionedPackage -Online -PackagePath '{}' -SkipLicense -ErrorAction Stop | "
                    "Out-Null",
                    ReplaceAll(file, "'", "''")));
    run = sys_.Run("powershell.exe", a, opts);
  } else if (type == "office") {
    // Written into the folder of the downloaded installer, and its full path is passed on the
    // command line.
    std::string xml = file.substr(0, file.rfind('\\')) + "\\configuration.xml";
    // Without its configuration the installer would install what it finds in its folder.
    if (auto st = WriteWhole(sys_.Local(xml), app.OfficeXML); !st) {
      return finish("failed", -1, fmt::format(fmt::runtime(msg::kCannotWriteConfig), st.error().Message()));
    }
    run = sys_.Run(file, {"/configure", xml}, opts);
  } else if (type == "zip") {
    std::string dir = base_ + "\\cache\\" + id;
    // Files from an earlier try must go first, or an old install.ps1 could be found and run in
    // place of what the archive now holds.
    fs::remove_all(sys_.Local(dir), ec);
    if (auto st = Unzip(sys_.Local(file), sys_.Local(dir)); !st) return finish("failed", 0, st.error().Message());
    // install.ps1 wins when the archive contains both scripts.
    if (fs::exists(sys_.Local(dir + "\\install.ps1"), ec)) {
      std::vector<std::string> a = kPowerShell;
      a.insert(a.end(), {"-File", dir + "\\install.ps1"});
      a.insert(a.end(), args.begin(), args.end());
      run = sys_.Run("powershell.exe", a, opts);
    } else if (fs::exists(sys_.Local(dir + "\\install.cmd"), ec)) {
      run = sys_.RunRaw("\"" + dir + "\\install.cmd\" " + app.Args, opts);
    } else {
      return finish("failed", 0, msg::kZipNoInstaller);
    }
  } else {
    // Any type not named above is run as a program, with its arguments unchanged.
    run = sys_.RunRaw("\"" + file + "\" " + app.Args, opts);
  }
  if (!run) return finish("failed", -1, fmt::format(msg::kCannotStart, run.error().Message()));
  IgnoreError(WriteWhole(sys_.Local(base_ + "\\logs\\" + id + ".out"), run->output),
              "the output is kept for reading on the machine only; its tail is reported");
  // Tested before the exit code, which says nothing about an installer that ran out of time.
  if (run->timedOut) return finish("failed", -1, fmt::format(msg::kTimedOutAfter, timeout.count()));

  const std::int64_t code = run->exitCode;
  // A list from the plan replaces the default one: with {0} alone, a 3010 is a failure.
  auto codes = app.SuccessCodes.empty() ? std::vector<std::int64_t>{0, 3010, 1641} : app.SuccessCodes;
  bool success = std::find(codes.begin(), codes.end(), code) != codes.end();
  std::string status, message;
  if (success) {
    bool found = !hasRule || detected(app.Detection);
    if (!found) {
      // Some installers return while a child process is still working, so the rule gets a second
      // look after a pause.
      sys_.Sleep(limits::kDetectionRecheck);
      found = detected(app.Detection);
    }
    status = found ? "installed" : "failed";
    if (!found) message = msg::kNotDetected;
  } else {
    status = "failed";
    message = fmt::format(msg::kInstallerExit, code, exitNote(code));
    message = std::string(TrimSpace(message));
  }
  // Takes the final status rather than the exit code: an application that was not detected causes
  // no restart, even after 3010.
  const RestartNeed restart = RestartFor(app.Reboot, code, status == "installed");
  o.rebootNow = restart.now;
  o.rebootAtEnd = restart.atEnd;
  return finish(status, code, message);
}

// Runs one settings command. A failure is only logged, so the remaining settings are still
// applied.
void FirstbootAgent::tweakCommand(const std::string& program, const std::vector<std::string>& args) {
  auto r = sys_.Run(program, args);
  std::int64_t code = r ? r->exitCode : -1;
  std::string out = r ? r->output : r.error().Message();
  log(fmt::format(msg::kCommandLog, program, joinArgs(args), code, LastChars(out, limits::kCommandLogTail)));
}

void FirstbootAgent::applyTweaks() {
  const auto& t = state_.Plan.Tweaks;
  if (t.DisableConsumerFeatures) {
    for (const char* v : {"DisableWindowsConsumerFeatures", "DisableConsumerAccountStateContent"}) {
      tweakCommand("reg.exe", {"add", "HKLM\\SOFTWARE\\Policies\\Microsoft\\Windows\\CloudContent", "/v", v, "/t",
                               "REG_DWORD", "/d", "1", "/f"});
    }
  }
  if (t.RemoveConsumerApps) {
    std::string list;
    // Builds 'first','second' with a comma before each name but the first, ready for the
    // PowerShell array.
    for (const char* a : kConsumerApps) list += (list.empty() ? "'" : ",'") + std::string(a) + "'";
    // Removes the provisioned packages, which would be installed for new users, and then the
    // copies that existing users already have.
    std::string cmd = "$names = @(" + list +
                      "); Get-AppxProvisionedPackage -Online | Where-Object { $names -contains $_.DisplayName } | "
                      "ForEach-Object { Remove-AppxProvisionedPackage -Online -PackageName $_.PackageName "
                      "-ErrorAction SilentlyContinue | Out-Null; $_.DisplayName }; foreach ($n in $names) { "
                      "Get-AppxPackage -AllUsers -Name $n | Remove-AppxPackage -AllUsers -ErrorAction "
                      "SilentlyContinue }";
    auto r = sys_.Run("powershell.exe", {"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command", cmd});
    log(fmt::format(msg::kConsumerAppsLog, LastChars(r ? r->output : r.error().Message(), limits::kConsumerAppsTail)));
  }
  if (t.HighPerformancePower) {
    // SCHEME_MIN is powercfg's alias for the high performance plan: minimum power saving.
    tweakCommand("powercfg.exe", {"/setactive", "SCHEME_MIN"});
    // 0 turns standby off on mains power; the screen below still goes dark after 30 minutes.
    tweakCommand("powercfg.exe", {"/change", "standby-timeout-ac", "0"});
    tweakCommand("powercfg.exe", {"/change", "monitor-timeout-ac", "30"});
  }
  if (t.DisableFastStartup) {
    tweakCommand("reg.exe", {"add", "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Power", "/v",
                             "HiberbootEnabled", "/t", "REG_DWORD", "/d", "0", "/f"});
  }
  if (t.EnableRDP) {
    // The value denies connections, so 0 is what allows them. The firewall rules are opened
    // separately after it.
    tweakCommand("reg.exe", {"add", "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Terminal Server", "/v",
                             "fDenyTSConnections", "/t", "REG_DWORD", "/d", "0", "/f"});
    tweakCommand("netsh.exe", {"advfirewall", "firewall", "set", "rule", "group=remote desktop", "new", "enable=Yes"});
  }
  if (t.EnableNetFx3) {
    tweakCommand("dism.exe", {"/Online", "/Enable-Feature", "/FeatureName:NetFx3", "/All", "/NoRestart"});
  }
  // A recovery password from an earlier run is kept, and BitLocker is not turned on a second time.
  if (t.EnableBitLocker && state_.BitLocker.empty()) {
    tweakCommand("manage-bde.exe", {"-on", "C:", "-RecoveryPassword", "-UsedSpaceOnly", "-SkipHardwareTest"});
    // The query's output holds the recovery password: it is not logged.
    auto r = sys_.Run("manage-bde.exe", {"-protectors", "-get", "C:", "-Type", "RecoveryPassword"});
    if (r) state_.BitLocker = FindRecoveryPassword(r->output);
    IgnoreError(saveState(), "an unsaved state only repeats finished steps after a restart");
  }
}

std::string FirstbootAgent::windowsBuild() {
  using winsys::Root;
  std::string product = sys_.RegString(Root::kLocalMachine, kCurrentVersion, "ProductName").value_or("");
  std::string display = sys_.RegString(Root::kLocalMachine, kCurrentVersion, "DisplayVersion").value_or("");
  std::string build = sys_.RegString(Root::kLocalMachine, kCurrentVersion, "CurrentBuild").value_or("");
  std::uint32_t ubr = sys_.RegDWORD(Root::kLocalMachine, kCurrentVersion, "UBR").value_or(0);
  std::int64_t number = 0;
  for (char c : build) {
    if (c < '0' || c > '9') break;
    number = number * 10 + (c - '0');
  }
  // Windows 11 still calls itself Windows 10 in ProductName; its builds start at 22000. "Windows
  // 10 Pro" with build 22631 becomes "Windows 11" plus " Pro".
  if (number >= 22000 && product.starts_with("Windows 10")) product = "Windows 11" + product.substr(10);
  return fmt::format(msg::kWindowsBuild, product, display, build, ubr);
}

std::vector<std::string> FirstbootAgent::missingDrivers() {
  // The devices Windows reports a problem with, by name (or ID when unnamed).
  constexpr const char* kQuery =
      "Get-CimInstance Win32_PnPEntity | Where-Object { $_.ConfigManagerErrorCode -ne 0 } | "
      "ForEach-Object { if ($_.Name) { $_.Name } else { $_.DeviceID } }";
  auto r = sys_.Run("powershell.exe", {"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command", kQuery});
  std::vector<std::string> out;
  // A failed query gives an empty list, just like a machine without problem devices, so completion
  // is not held up.
  if (!r || r->exitCode != 0) return out;
  // Carriage returns are removed first, so splitting at "\n" leaves clean names.
  for (const auto& line : Split(ReplaceAll(r->output, "\r", ""), "\n")) {
    if (!TrimSpace(line).empty()) out.emplace_back(TrimSpace(line));
  }
  return out;
}

void FirstbootAgent::complete() {
  CompleteReport c;
  c.Success = true;
  c.BitLockerKey = state_.BitLocker;
  c.WindowsBuild = windowsBuild();
  c.MissingDrivers = missingDrivers();
  // Encoded once before the loop, so every try sends the same report.
  std::string body = EncodeComplete(c);
  std::chrono::seconds delay = limits::kCompleteDelay;
  for (;;) {
    auto st = Retry(sys_, limits::kCompleteAttempts, limits::kCompleteDelay, [&]() -> Status {
      auto r = client_->Do("POST", "/api/agent/complete", &body);
      if (!r) return std::unexpected(r.error());
      return {};
    });
    if (st) break;
    // A refusal is final (the token is gone, or the deployment no longer takes a completion);
    // the token stays on the machine as long as the deployment can still complete.
    if (auto code = APIStatus(st.error()); code && *code >= 400 && *code <= 499 && *code != 408 && *code != 429) {
      log(fmt::format(msg::kCompleteFailed, st.error().Message()));
      break;
    }
    log(fmt::format(msg::kCompleteRetry, st.error().Message(), DurationText(delay)));
    // Leaving here skips cleanup. The next start finds the saved state, passes over the finished
    // steps and tries the completion again.
    if (!pause(delay)) return;
    delay = std::min(delay * 2, std::chrono::seconds(limits::kLongestPause));
    if (!waitForServer()) return;
  }
  const bool rebootAtEnd = state_.RebootAtEnd;
  const std::string finish = state_.Plan.Finish;
  // Comes before shutdown and restart, so that the service does not run again at the next boot.
  cleanup();
  // A requested shutdown takes precedence over a restart that an installer asked for.
  if (finish == "shutdown") {
    IgnoreError(sys_.Run("shutdown.exe", {"/s", "/t", "20", "/c", msg::kFinishedComment}),
                "the deployment is finished; the technician powers the machine off otherwise");
  } else if (finish == "restart" || rebootAtEnd) {
    reboot(limits::kFinishDelay);
  }
}

std::string FirstbootAgent::windowsDir() {
  std::string w = sys_.Getenv("SystemRoot");
  return w.empty() ? "C:\\Windows" : w;
}

void FirstbootAgent::cleanup() {
  std::error_code ec;
  const std::string win = windowsDir();
  // Answer files can hold passwords and deploy.json holds the token, so they go together with the
  // saved state.
  for (const std::string& f : {win + "\\Panther\\unattend.xml", win + "\\Panther\\unattend\\unattend.xml",
                               win + "\\System32\\Sysprep\\unattend.xml", win + "\\Setup\\Scripts\\SetupComplete.cmd",
                               base_ + "\\deploy.json", base_ + "\\state.json"}) {
    // With ec a missing or locked file does not throw, and the remaining ones are still removed.
    fs::remove(sys_.Local(f), ec);
  }
  fs::remove_all(sys_.Local(base_ + "\\cache"), ec);
  // Windows may only mark a running service for deletion; once disabled, it does not start at the
  // next boot even if the deletion fails.
  IgnoreError(sys_.Run("sc.exe", {"config", msg::kServiceName, "start=", "disabled"}), "the service is deleted next");
  IgnoreError(sys_.Run("sc.exe", {"delete", msg::kServiceName}),
              "a service left behind finds no state and ends at once");
  // Windows does not let a running program delete its own file. A separate cmd does it after 15
  // pings, about one second apart, which gives this process time to end.
  IgnoreError(sys_.Start("cmd.exe /d /c \"ping -n 15 127.0.0.1 >nul & del /f /q \"" + sys_.SelfPath() + "\"\""),
              "a program file left behind does nothing without its service");
}

void FirstbootAgent::reboot(std::chrono::seconds delay) {
  // shutdown.exe only starts the countdown and returns, so the delay leaves the service time to
  // finish; what must survive has to be saved before this call.
  IgnoreError(sys_.Run("shutdown.exe", {"/r", "/t", std::to_string(delay.count()), "/c", msg::kRestartComment}),
              "Windows restarts at its own time; the state holds what was done");
}

}  // namespace olvenk::agentlib
