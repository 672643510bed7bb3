// The watchdog: probes the server's health route, restarts its service after three failed probes in
// a row, repairs the installation when the server keeps failing, and leaves incidents for the
// server to import.
#pragma once

#include <chrono>
#include <string>

#include "base/error.h"
#include "base/sync.h"
#include "cmd/olvenk/options.h"
#include "svc/manager.h"

namespace olvenk::cmd {

namespace msg {
inline constexpr const char* kWatchdogStarted = "watchdog started (checking {} every {})";  // URL, interval
inline constexpr const char* kWatchdogStopping = "watchdog stopping";
inline constexpr const char* kRespondingAgain = "server is responding again";
inline constexpr const char* kProbeFailed = "health check failed ({} in a row): {}";
inline constexpr const char* kKeepsFailing = "OLVENK keeps failing ({} restarts in 15 minutes). Last log lines: {}";
inline constexpr const char* kSelfRepair = "Self-repair: ";
inline constexpr const char* kRestarted = "restarted the service";
inline constexpr const char* kStartedWas = "started the service (it was {})";
inline constexpr const char* kCouldNotRecover = "could not recover the service: {}";
inline constexpr const char* kCouldNotRestart = "The OLVENK service stopped responding and could not be restarted: ";
inline constexpr const char* kRecovered = "server was not responding; {}";
inline constexpr const char* kStoppedResponding = "The OLVENK service stopped responding";
inline constexpr const char* kWatchdogAction = "Watchdog ";
inline constexpr const char* kIncidentSource = "watchdog";
inline constexpr const char* kIncidentCheck = "OLVENK service";
}  // namespace msg

// The watchdog's pace. Each can be shortened for tests through the environment variable named
// beside it (a positive number of milliseconds), read only by the watchdog.
struct WatchdogTimes {
  // Between probes (OLVENK_WATCHDOG_EVERY_MS): three misses, so a dead server is restarted
  // about 90 s after it stops answering.
  std::chrono::milliseconds every{30'000};
  // Between probes after a self-repair, until one succeeds (OLVENK_WATCHDOG_SLOW_MS): a server
  // that keeps failing is not restarted in a tight loop.
  std::chrono::milliseconds slow{5 * 60'000};
  // No probes this long after the watchdog starts (OLVENK_WATCHDOG_GRACE_MS): the server starts
  // with it at boot.
  std::chrono::milliseconds startGrace{90'000};
  // No probes this long after a restart (OLVENK_WATCHDOG_REGRACE_MS): the server's own start.
  std::chrono::milliseconds restartGrace{60'000};
  // Restarts counted for self-repair are those within this window (OLVENK_WATCHDOG_WINDOW_MS).
  std::chrono::milliseconds window{15 * 60'000};
  // One probe's time-out (OLVENK_WATCHDOG_PROBE_TIMEOUT_MS).
  std::chrono::milliseconds probeTimeout{10'000};
  // After this many failed probes in a row the service is recovered.
  int failuresToRecover = 3;
  // A recovery that finds this many restarts within the window repairs the installation first.
  int restartsBeforeRepair = 4;
};

// The defaults, with the environment's overrides.
WatchdogTimes WatchdogTimesFromEnv();

// The watchdog loop over the bootstrap file at configPath, with the service manager services.
// Fails only when the bootstrap file cannot be loaded; afterwards every failure becomes a line of
// "watchdog.log" (also on standard output) and, for a recovery, an incident in
// "watchdog-incidents.jsonl", both in the data folder's "logs" (writing them fails silently).
// Returns when stop is closed.
Status watchdog(const std::string& configPath, Signal& stop, const WatchdogTimes& times, svc::Manager& services);

// `watchdog`: the loop as the service "olvenk-watchdog" (SIGINT and SIGTERM stop it).
Status Watchdog(const Options& o);

}  // namespace olvenk::cmd
