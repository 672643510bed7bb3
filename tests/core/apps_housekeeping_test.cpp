// The daily passes of the application library: automatic promotion of pilot versions and the
// review reminder for manually maintained applications.
#include <gtest/gtest.h>

#include "core/app.h"
#include "core/library/app_updates.h"
#include "core/library/apps.h"
#include "testing/app_fixture.h"

using namespace olvenk;
using namespace std::chrono_literals;
using olvenk::testing::AppFixture;

namespace {

struct Housekeeping : ::testing::Test {
  const Time t0 = Time::FromCivil(2025, 3, 1, 12, 0, 0, 0, 0);
  platform::ManualClock clock{t0};
  AppFixture f;
  void SetUp() override { ASSERT_TRUE(f.open({&clock})); }
  core::App& app() { return *f.app; }

  // An application with production version "1.0" added at t0 - 60 days and pilot "2.0" at t0.
  std::string withPilot(const std::string& name, std::int64_t autoPromoteDays, const std::string& source = "winget") {
    model::App a;
    a.Name = name;
    a.AutoPromoteDays = autoPromoteDays;
    a.UpdateMode = "off";
    a.Source.Type = source;
    a.Versions = {{"p" + name, "1.0", std::string(64, 'a')}, {"n" + name, "2.0", std::string(64, 'b')}};
    a.Versions[0].Added = t0.Add(-24h * 60);
    a.Versions[1].Added = t0;
    a.ProductionID = "p" + name;
    a.PilotID = "n" + name;
    EXPECT_TRUE(app().Apps->Put(a));
    return a.ID;
  }
  void deployment(Time created, const std::string& appID, const std::string& version, const std::string& status) {
    model::Deployment d;
    d.Created = created;
    d.Apps = {{appID, "x", version, status}};
    EXPECT_TRUE(app().Deployments->Put(d));
  }
  model::App stored(const std::string& id) { return *app().Apps->Get(id); }
};

}  // namespace

TEST_F(Housekeeping, PilotsThatProvedThemselvesArePromoted) {
  const std::string clean = withPilot("Clean", 3);
  const std::string failed = withPilot("Failed", 3);
  const std::string never = withPilot("Never", 0);
  // Failures that do not count: before the pilot was added, or of another version.
  deployment(t0.Add(-1h), clean, "2.0", "failed");
  deployment(t0.Add(1h), clean, "1.0", "failed");
  deployment(t0.Add(2h), clean, "2.0", "installed");
  // One failure of the pilot since it was added is enough to hold it back.
  deployment(t0.Add(1h), failed, "2.0", "installed");
  deployment(t0.Add(5h), failed, "2.0", "failed");

  clock.Set(t0.Add(24h * 3 - 1s));
  core::autoPromote(app());
  EXPECT_EQ(stored(clean).ProductionID, "pClean");  // not yet 3 days

  clock.Set(t0.Add(24h * 3));
  core::autoPromote(app());
  EXPECT_EQ(stored(clean).ProductionID, "nClean");
  EXPECT_TRUE(stored(clean).PilotID.empty());
  EXPECT_EQ(stored(failed).ProductionID, "pFailed");
  EXPECT_EQ(stored(failed).PilotID, "nFailed");
  EXPECT_EQ(stored(never).ProductionID, "pNever");
  auto audit = app().Audit->All();
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0].Actor, "system");
  EXPECT_EQ(audit[0].Action, "auto-promote");
  EXPECT_EQ(audit[0].Target, "Clean");
  EXPECT_EQ(audit[0].Details, "2.0");

  // A technician can still promote the held-back pilot.
  ASSERT_TRUE(core::PromoteVersion(app(), failed, "nFailed", "production", "10.0.0.2"));
  EXPECT_EQ(stored(failed).ProductionID, "nFailed");
}

TEST_F(Housekeeping, OldManualProductionVersionsAreDueForReview) {
  const std::string manual = withPilot("Inhouse", 0, "manual");
  const std::string fresh = withPilot("Fresh", 0, "manual");
  const std::string fed = withPilot("Fed", 0, "url");
  for (const auto& [id, days] : std::vector<std::pair<std::string, int>>{{manual, 30}, {fresh, 90}, {fed, 30}}) {
    ASSERT_TRUE(app().Apps->Update(id, [&](model::App& a) -> Status {
      a.VersionWatchDays = days;
      a.CheckStatus = "Up to date";
      return {};
    }));
  }
  auto [sub, cancel] = app().Events->Subscribe();
  core::versionWatch(app());  // production 1.0 is 60 days old
  EXPECT_EQ(stored(manual).CheckStatus, "Review due: version 1.0 is over 30 days old");
  EXPECT_TRUE(stored(manual).LastChecked.IsZero());
  EXPECT_EQ(stored(fresh).CheckStatus, "Up to date");
  EXPECT_EQ(stored(fed).CheckStatus, "Up to date");
  EXPECT_FALSE(sub->TryNext());
  cancel();
}

TEST_F(Housekeeping, RegistersTheJobBodiesAndTheDailyPasses) {
  const std::string id = withPilot("Clean", 1);
  clock.Set(t0.Add(48h));
  app().Schedule().Pass();  // the day's housekeeping
  EXPECT_EQ(stored(id).ProductionID, "nClean");

  model::App manual;
  manual.Name = "Inhouse";
  manual.Source.Type = "";  // stored without normalizing: never fetched, never checked
  EXPECT_TRUE(app().Apps->Put(manual));
  auto job = app().Enqueue("app-check", "Check", manual.ID);
  app().JobsRunner().runJob(job.ID);
  EXPECT_EQ(app().Jobs->Get(job.ID)->Message, "This application is updated by uploading new versions");
  auto all = app().Enqueue("app-check-all", "Check all", "");
  app().JobsRunner().runJob(all.ID);
  EXPECT_EQ(model::Text(app().Jobs->Get(all.ID)->Status), "done");
  EXPECT_EQ(app().Jobs->Get(all.ID)->Message, "Checked 0 applications");
}
