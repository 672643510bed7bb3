/*
 * Checks the scheduler by setting a manual clock and calling Pass() by hand, so hours go by
 * without waiting. What a pass did is read from the jobs in the store, counted by jobsOfType, and
 * from two callbacks. The last test calls checkStaleDeployments directly and follows its effect
 * into the stored deployments and the event stream.
 */
#include <gtest/gtest.h>

#include "core/app.h"
#include "core/lifecycle/scheduler.h"
#include "testing/app_fixture.h"

using namespace olvenk;
using olvenk::testing::AppFixture;

namespace {
// Counts jobs whatever their status, so finished ones are included.
int jobsOfType(core::App& app, const std::string& type) {
  return static_cast<int>(app.Jobs->Find([&](const model::Job& j) { return j.Type == type; }).size());
}
}  // namespace

TEST(Scheduler, DailyTasksRunOncePerDayInTheirHour) {
  platform::ManualClock clock(Time::FromCivil(2026, 12, 15, 1, 59, 0, 0, 3600));
  AppFixture f;
  ASSERT_TRUE(f.open({&clock}));
  int healthRuns = 0, housekeeping = 0;
  auto& s = f.app->Schedule();
  s.SetHealthCheck([&] { ++healthRuns; });
  s.AddHousekeeping([&] { ++housekeeping; });

  s.Pass();  // 01:59 — the backup hour (1), housekeeping of the day, health
  EXPECT_EQ(jobsOfType(*f.app, "backup"), 1);
  EXPECT_EQ(jobsOfType(*f.app, "app-check-all"), 0);
  EXPECT_EQ(housekeeping, 1);
  EXPECT_EQ(healthRuns, 1);

  // The clock moves before each pass, so the 60 passes run from 02:00 to 02:59.
  for (int minute = 0; minute < 60; ++minute) {  // every minute of the 02:00 hour
    clock.Advance(std::chrono::minutes(1));
    s.Pass();
  }
  EXPECT_EQ(jobsOfType(*f.app, "app-check-all"), 1);
  EXPECT_EQ(jobsOfType(*f.app, "driver-check-all"), 1);
  EXPECT_EQ(jobsOfType(*f.app, "backup"), 1);
  EXPECT_EQ(housekeeping, 1);
  // One run at 01:59, then one each at 02:04, 02:09 and so on up to 02:59, which makes 1 + 12.
  EXPECT_EQ(healthRuns, 13);  // every 5 minutes

  // The next day after midnight: housekeeping again; updates only at 02:00.
  clock.Set(Time::FromCivil(2026, 12, 16, 0, 1, 0, 0, 3600));
  s.Pass();
  EXPECT_EQ(housekeeping, 2);
  EXPECT_EQ(jobsOfType(*f.app, "app-check-all"), 1);
}

TEST(Scheduler, MemoryIsNotPersistentAndInternetOffSkipsUpdates) {
  platform::ManualClock clock(Time::FromCivil(2026, 12, 15, 2, 30, 0, 0, 0));
  AppFixture f;
  ASSERT_TRUE(f.open({&clock}));
  f.app->Schedule().Pass();
  EXPECT_EQ(jobsOfType(*f.app, "app-check-all"), 1);
  // Mark it done, then a "restart" (a new scheduler) queues it again in the same hour.
  for (auto& j : f.app->Jobs->All()) {
    (void)f.app->Jobs->Update(j.ID, [](model::Job& x) -> Status {
      x.Status = model::JobStatus::kDone;
      return {};
    });
  }
  // A new scheduler on the same app knows nothing of the earlier pass, since that is kept in
  // memory only. The count of 2 is the finished job plus the new one.
  core::Scheduler again(*f.app);
  again.Pass();
  EXPECT_EQ(jobsOfType(*f.app, "app-check-all"), 2);

  AppFixture g;
  ASSERT_TRUE(g.open({&clock}));
  g.app->UpdateSettings([](model::Settings& s) { s.Internet = false; });
  g.app->Schedule().Pass();
  EXPECT_EQ(jobsOfType(*g.app, "app-check-all"), 0);
}

TEST(Scheduler, StaleSweepFailsOnlySilentActiveDeployments) {
  platform::ManualClock clock(Time::FromCivil(2026, 12, 15, 12, 0, 0, 0, 0));
  AppFixture f;
  ASSERT_TRUE(f.open({&clock}));
  // Stores a deployment last heard from the given number of hours before the clock's time and
  // returns its ID.
  auto add = [&](const char* status, int hoursAgo) {
    model::Deployment d;
    d.Status = model::FromText<model::DeploymentStatus>(status).value();
    d.Updated = clock.Now().Add(-std::chrono::hours(hoursAgo));
    EXPECT_TRUE(f.app->Deployments->Put(d));
    return d.ID;
  };
  // The limit is 6 hours: 7 and 30 are past it, 5 is not. The waiting and ready ones are far older
  // but must be left alone, as nothing is under way on them.
  auto silentRunning = add("running", 7), silentFirstboot = add("firstboot", 30), recent = add("running", 5),
       waiting = add("waiting", 100), ready = add("ready", 100);
  // Subscribed before the sweep, so that the events it sends are there for Next().
  auto [sub, cancel] = f.app->Events->Subscribe();
  EXPECT_EQ(f.app->Schedule().checkStaleDeployments(), 2);
  for (auto id : {silentRunning, silentFirstboot}) {
    auto d = *f.app->Deployments->Get(id);
    EXPECT_EQ(model::Text(d.Status), "failed");
    EXPECT_EQ(d.Message, "No contact from the machine for 6 hours. Check it at the bench, then retry.");
    EXPECT_EQ(d.Finished, clock.Now());
  }
  for (auto id : {recent, waiting, ready}) EXPECT_NE(model::Text(f.app->Deployments->Get(id)->Status), "failed");
  auto ev = sub->Next(std::chrono::milliseconds(100));
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->Type, "deployment");
  EXPECT_NE(ev->Data.Text.find("\"status\":\"failed\""), std::string::npos);
  // Subscribers get the deployment without its token hash.
  EXPECT_EQ(ev->Data.Text.find("tokenHash"), std::string::npos);
  cancel();
}
