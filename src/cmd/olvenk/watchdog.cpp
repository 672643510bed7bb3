// The watchdog loop, its log file and its incident file.
#include "cmd/olvenk/watchdog.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <deque>

#include <fmt/core.h>

#include "base/strings.h"
#include "base/time.h"
#include "cmd/olvenk/local_health.h"
#include "cmd/olvenk/repair.h"
#include "cmd/olvenk/service_commands.h"
#include "config/bootstrap.h"
#include "model/json.h"
#include "model/system.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "svc/run.h"
#include "svc/services.h"

namespace olvenk::cmd {
namespace {

using Steady = std::chrono::steady_clock;

// Probes the server's health on a timer and brings its service back when probes keep failing. The
// entry point loads the bootstrap file and hands it to Loop, whose Run waits and probes; enough
// misses in a row lead to recover, which calls selfRepair first when recent restarts have piled
// up. The failure count, current delay, end of grace and restart times carry over between rounds
// and are used only on the thread inside Run. Results go out through WatchdogFiles.
void envMillis(const char* name, std::chrono::milliseconds& into) {
  const char* v = std::getenv(name);
  if (!v || !*v) return;
  long long n = 0;
  const char* end = v + std::char_traits<char>::length(v);
  auto [p, ec] = std::from_chars(v, end, n);
  // The whole value must be a positive number; "30s" or "0" leaves the default in place.
  if (ec == std::errc() && p == end && n > 0) into = std::chrono::milliseconds(n);
}

// "watchdog.log" and "watchdog-incidents.jsonl" in the data folder's "logs".
class WatchdogFiles {
 public:
  explicit WatchdogFiles(const std::string& dataDir) : dir_(dataDir + "/logs") {}

  // "2024-05-01 13:45:00  message" to the log and to standard output.
  void Log(const std::string& message) {
    auto f = platform::Now().Fields();
    std::string line = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}  {}\n", f.year, f.month, f.day, f.hour,
                                   f.minute, f.second, message);
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
    // The folder is ensured before every line, so logging resumes if "logs" is removed while the
    // watchdog runs.
    IgnoreError(platform::MkdirAll(dir_, 0750), "the line went to standard output already");
    // One line in one append, so lines of concurrent writers never interleave.
    IgnoreError(platform::AppendFile(dir_ + "/watchdog.log", line, 0640), "the line went to standard output already");
  }

  void Incident(const std::string& severity, const std::string& message, const std::string& action) {
    model::Incident inc;
    inc.Time = platform::Now();
    inc.Source = msg::kIncidentSource;
    inc.Severity = severity;
    inc.Check = msg::kIncidentCheck;
    inc.Message = message;
    inc.Action = action;
    IgnoreError(platform::MkdirAll(dir_, 0750), "an incident not written is logged by the watchdog all the same");
    // One JSON object per line: the newline is what separates this incident from the next one
    // appended.
    IgnoreError(platform::AppendFile(dir_ + "/watchdog-incidents.jsonl", model::ToJSON(inc) + "\n", 0640),
                "an incident not written is logged by the watchdog all the same");
  }

 private:
  std::string dir_;
};

// Keeps copies of the bootstrap record and the times, so later edits of the config file go unseen
// until the watchdog restarts. The manager is held by reference and must outlive the loop.
class Loop {
 public:
  Loop(const config::Bootstrap& boot, const WatchdogTimes& t, svc::Manager& services)
      : boot_(boot), t_(t), services_(services), files_(boot.DataDir), delay_(t.every) {}

  Status Run(Signal& stop) {
    graceEnd_ = Steady::now() + t_.startGrace;
    files_.Log(fmt::format(fmt::runtime(msg::kWatchdogStarted), HealthUrl(boot_), FormatDuration(t_.every)));
    for (;;) {
      // The wait comes before the probe and ends early when stop closes, so a long slow delay does
      // not hold up the shutdown.
      if (stop.WaitFor(delay_)) {
        files_.Log(msg::kWatchdogStopping);
        return {};
      }
      // Rounds within the grace period neither probe nor count. With the defaults, the waits end
      // at 30, 60 and 90 s, and the third is the first to probe.
      if (Steady::now() < graceEnd_) continue;
      probe();
    }
  }

 private:
  void probe() {
    auto h = localHealth(boot_, t_.probeTimeout);
    if (h) {
      if (failures_ > 0) files_.Log(msg::kRespondingAgain);
      // One good probe ends the slow pace a self-repair may have set and clears the count, so only
      // misses in a row add up.
      delay_ = t_.every;
      failures_ = 0;
      return;
    }
    ++failures_;
    files_.Log(fmt::format(fmt::runtime(msg::kProbeFailed), failures_, h.error().Message()));
    if (failures_ >= t_.failuresToRecover) recover();
  }

  void recover() {
    const auto now = Steady::now();
    while (!restarts_.empty() && now - restarts_.front() > t_.window) restarts_.pop_front();
    // The current recovery is not counted yet: with a limit of 4, the fifth recovery within the
    // window is the first to repair, and it still restarts the service afterwards.
    if (static_cast<int>(restarts_.size()) >= t_.restartsBeforeRepair) selfRepair();

    const std::string name = svc::kServer.name;
    auto state = services_.Status(name);
    // A failed status query gives an empty word, which takes the start branch and is reported as
    // stopped.
    const std::string word = state ? *state : "";
    Status outcome;
    std::string done;
    if (word == svc::msg::kRunning) {
      outcome = services_.Restart(name);
      done = msg::kRestarted;
    } else {
      outcome = services_.Start(name);
      done = fmt::format(fmt::runtime(msg::kStartedWas), word.empty() ? svc::msg::kStopped : word);
    }
    // Failed attempts count towards self-repair too. The clock is read again because the service
    // call may take long, and the grace must run from its end.
    restarts_.push_back(Steady::now());
    graceEnd_ = Steady::now() + t_.restartGrace;
    // The incident is on file before the log line announces it, so whoever reads the log finds it.
    if (!outcome) {
      files_.Incident("error", msg::kCouldNotRestart + outcome.error().Message(), "");
      files_.Log(fmt::format(fmt::runtime(msg::kCouldNotRecover), outcome.error().Message()));
    } else {
      files_.Incident("warning", msg::kStoppedResponding, msg::kWatchdogAction + done);
      files_.Log(fmt::format(fmt::runtime(msg::kRecovered), done));
    }
    // The next recovery needs a full new run of misses after the grace.
    failures_ = 0;
  }

  void selfRepair() {
    auto done = repair(boot_);
    const std::string message =
        fmt::format(fmt::runtime(msg::kKeepsFailing), restarts_.size(), tail(boot_.DataDir + "/logs/olvenk.log", 6));
    files_.Incident("error", message, msg::kSelfRepair + Join(done, "; "));
    files_.Log(message);
    // At the default 5 minutes, three misses now take about 15 minutes. The slow pace lasts until
    // a probe succeeds.
    delay_ = t_.slow;
  }

  config::Bootstrap boot_;
  WatchdogTimes t_;
  svc::Manager& services_;
  WatchdogFiles files_;
  std::chrono::milliseconds delay_;
  Steady::time_point graceEnd_;
  int failures_ = 0;
  std::deque<Steady::time_point> restarts_;
};

}  // namespace

// Only the durations can be overridden; the two counts keep their defaults.
WatchdogTimes WatchdogTimesFromEnv() {
  WatchdogTimes t;
  envMillis("OLVENK_WATCHDOG_EVERY_MS", t.every);
  envMillis("OLVENK_WATCHDOG_SLOW_MS", t.slow);
  envMillis("OLVENK_WATCHDOG_GRACE_MS", t.startGrace);
  envMillis("OLVENK_WATCHDOG_REGRACE_MS", t.restartGrace);
  envMillis("OLVENK_WATCHDOG_WINDOW_MS", t.window);
  envMillis("OLVENK_WATCHDOG_PROBE_TIMEOUT_MS", t.probeTimeout);
  return t;
}

Status watchdog(const std::string& configPath, Signal& stop, const WatchdogTimes& times, svc::Manager& services) {
  auto boot = config::Load(configPath);
  if (!boot) return std::unexpected(boot.error());
  return Loop(*boot, times, services).Run(stop);
}

Status Watchdog(const Options& o) {
  return svc::Run(svc::kWatchdog.name, [&](Signal& stop) {
    // Owned here until the loop returns, since Loop keeps only a reference to it.
    auto services = ServiceManager();
    return watchdog(o.config, stop, WatchdogTimesFromEnv(), *services);
  });
}

}  // namespace olvenk::cmd
