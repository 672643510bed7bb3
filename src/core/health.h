// Health checks with repairs, incidents recorded on every change of a check, and the summary
// the open health route answers with.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "model/system.h"

namespace olvenk::core {

class App;

struct Check {
  std::string Key, Name, Status, Message, Fix, Fixed;
};
std::string CheckJSON(const Check& c);

// The health state kept by the application.
class HealthState {
 public:
  std::mutex mu;
  std::vector<Check> checks;
  Time ran;
  std::map<std::string, std::string> prev;
};

// Runs the ten checks in order (repairing where allowed), records incidents against the
// previous run, imports the watchdog's incidents, prunes to 500 and publishes "health".
std::vector<Check> RunHealthChecks(App& app, bool repair);
// The last results and when they were made (running the checks once when none exist).
std::pair<std::vector<Check>, Time> Health(App& app);
std::vector<model::Incident> RecentIncidents(App& app, std::size_t n);
// {"ok","subsystems","uptime","version"}: ok is false only while the "http" listener has failed.
std::string HealthSummaryJSON(App& app);
// "1945 MB", "500.0 GB", "1.5 TB".
std::string humanBytes(std::uint64_t n);

}  // namespace olvenk::core
