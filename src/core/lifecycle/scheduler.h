// Scheduler: the once-a-minute pass (health checks every 5 minutes, the stale-deployment sweep,
// the daily update checks, backup and housekeeping at their hours).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"

namespace olvenk::core {

class App;

class Scheduler {
 public:
  explicit Scheduler(App& app) : app_(app) {}

  // Runs the first pass at once, then one per tick, until the application stops.
  void Start(std::chrono::milliseconds tick = std::chrono::seconds(60));
  // One pass at the application's current time (exposed for tests).
  void Pass();

  // Pieces of later features that join the pass.
  void SetHealthCheck(std::function<void()> fn) { health_ = std::move(fn); }
  void AddHousekeeping(std::function<void()> fn) { housekeeping_.push_back(std::move(fn)); }

  // Fails active deployments that have not reported for the stale-hours setting; returns how many.
  int checkStaleDeployments();

 private:
  App& app_;
  std::map<std::string, std::string> lastRun_;  // task -> local date it last ran
  std::optional<Time> lastHealth_;
  std::function<void()> health_;
  std::vector<std::function<void()>> housekeeping_;
};

}  // namespace olvenk::core
