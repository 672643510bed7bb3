// The scheduler's pass.
#include "core/lifecycle/scheduler.h"

#include <thread>

#include "base/sync.h"
#include "core/app.h"
#include "core/lifecycle/messages.h"
#include "core/lifecycle/notify.h"
#include "core/deployments/public_deployment.h"

namespace olvenk::core {

// Runs periodic work from one detached thread: a pass at once, then one after each tick until the
// application stops. Each pass does health checks when due, fails silent deployments and starts
// the daily tasks. The daily tasks remember the date of their last run, so short ticks do not
// repeat them.
void Scheduler::Start(std::chrono::milliseconds tick) {
  app_.Flows().Add();
  std::thread([this, tick, stop = app_.Context()] {
    Pass();
    while (SleepFor(stop, tick)) Pass();
    app_.Flows().Done();
  }).detach();
}

void Scheduler::Pass() {
  Time now = app_.Now();
  // The first pass has no earlier time and so checks at once; later passes wait until 300 seconds
  // have gone by.
  if (!lastHealth_ || now.Sub(*lastHealth_) >= std::chrono::seconds(300)) {
    if (health_) health_();
    lastHealth_ = now;
  }
  checkStaleDeployments();

  auto s = app_.Settings();
  const std::string today = now.Date();
  const int hour = now.Fields().hour;
  // With UpdateHour 3, the first pass between 03:00 and 03:59 queues the checks and later ones
  // that day skip them. The date is recorded only when they are queued, so turning Internet on
  // within the hour still starts them.
  if (hour == s.UpdateHour && lastRun_["updates"] != today && s.Internet) {
    lastRun_["updates"] = today;
    app_.Enqueue("app-check-all", "Check all applications for updates", "");
    app_.Enqueue("driver-check-all", "Check driver packs for updates", "");
  }
  if (s.Backup.Enabled && hour == s.Backup.Hour && lastRun_["backup"] != today) {
    lastRun_["backup"] = today;
    app_.Enqueue("backup", "Scheduled backup", "");
  }
  // Tied to no hour, so it runs on the first pass of each date.
  if (lastRun_["housekeeping"] != today) {
    lastRun_["housekeeping"] = today;
    app_.JobsRunner().PruneJobs();
    for (auto& fn : housekeeping_) fn();
  }
}

int Scheduler::checkStaleDeployments() {
  auto s = app_.Settings();
  // Zero or a negative setting means 6 hours.
  std::int64_t hours = s.StaleHours > 0 ? s.StaleHours : 6;
  Time now = app_.Now();
  Time cutoff = now.Add(-std::chrono::hours(hours));
  auto stale = app_.Deployments->Find([&](const model::Deployment& d) {
    return (d.Status == model::DeploymentStatus::kRunning || d.Status == model::DeploymentStatus::kFirstboot) &&
           d.Updated.Before(cutoff);
  });
  int n = 0;
  for (const auto& d : stale) {
    auto failed = app_.Deployments->Update(d.ID, [&](model::Deployment& x) -> Status {
      // Another flow may have moved it on since the search.
      if (x.Status != model::DeploymentStatus::kRunning && x.Status != model::DeploymentStatus::kFirstboot)
        return Fail("no longer active");
      x.Status = model::DeploymentStatus::kFailed;
      x.Message = fmt::format(msg::kStaleDeployment, hours);
      x.Finished = now;
      return {};
    });
    // Deployments that moved on or could not be updated are neither counted nor announced.
    if (!failed) continue;
    ++n;
    app_.Events->Publish(model::EventKind::kDeployment, failed->ID, PublicDeploymentJSON(app_, *failed));
    notifyDeployment(app_, *failed);
  }
  return n;
}

}  // namespace olvenk::core
