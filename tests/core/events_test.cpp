/*
 * Checks what the core hands to the outside: events queued per Hub subscriber and turned into
 * JSON, audit entries kept up to a cap, and deployment JSON that must hold no secrets. The Hub
 * test works on a bare Hub, while the audit and deployment tests need an app, so AppFixture's open
 * has to succeed before f.app is used.
 */
#include <chrono>

#include <gtest/gtest.h>

#include "core/app.h"
#include "core/lifecycle/audit.h"
#include "core/lifecycle/events.h"
#include "core/deployments/public_deployment.h"
#include "model/json.h"
#include "testing/app_fixture.h"

using namespace olvenk;
using olvenk::testing::AppFixture;

TEST(Hub, SlowSubscriberLosesEventsButNeverBlocksPublish) {
  platform::ManualClock clock(Time::FromCivil(2026, 12, 15, 9, 0, 0, 0, 0));
  core::Hub hub(clock);
  auto [stalled, cancelStalled] = hub.Subscribe();
  auto [reader, cancelReader] = hub.Subscribe();
  EXPECT_EQ(hub.Subscribers(), 2u);
  auto start = std::chrono::steady_clock::now();
  // One more event than a queue holds. Neither subscriber reads during the loop, so "0" to "63"
  // fill both queues and "64" finds no room.
  for (int i = 0; i < 65; ++i) hub.Publish(model::EventKind::kJob, std::to_string(i));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));

  int got = 0;
  std::string last;
  while (auto e = stalled->Next(std::chrono::milliseconds(1))) {
    ++got;
    last = e->ID;
  }
  EXPECT_EQ(got, 64);
  EXPECT_EQ(last, "63");  // the 65th was dropped

  cancelReader();
  cancelReader();  // only the first call acts
  EXPECT_TRUE(reader->Closed());
  EXPECT_EQ(hub.Subscribers(), 1u);
  // The stalled queue was drained above and is still subscribed, so only the cancelled reader must
  // miss this event.
  hub.Publish(model::EventKind::kJob, "late");
  // What was queued before the cancel can still be drained; nothing arrives after it.
  int drained = 0;
  while (auto e = reader->Next(std::chrono::milliseconds(1))) {
    EXPECT_NE(e->ID, "late");
    ++drained;
  }
  EXPECT_EQ(drained, 64);
  cancelStalled();
}

TEST(Hub, EventJSONLeavesOutEmptyIDAndData) {
  core::Event e{"settings", "", Time::FromCivil(2026, 12, 15, 9, 0, 0, 0, 0), {}};
  EXPECT_EQ(model::ToJSON(e), R"({"type":"settings","time":"2026-12-15T09:00:00Z"})");
  e.ID = "j1";
  // Data.Text goes into the output as raw JSON, not as a quoted string, so it has to be valid JSON
  // itself.
  e.Data.Text = R"({"id":"j1"})";
  EXPECT_EQ(model::ToJSON(e), R"({"type":"settings","id":"j1","time":"2026-12-15T09:00:00Z","data":{"id":"j1"}})");
}

TEST(Audit, KeepsTheNewest5000) {
  platform::ManualClock clock(Time::FromCivil(2026, 12, 15, 9, 0, 0, 0, 0));
  AppFixture f;
  ASSERT_TRUE(f.open({&clock}));
  for (int i = 0; i < 5000; ++i) {
    core::AuditLog(*f.app, "10.0.0.5", "update client", "c" + std::to_string(i));
    // A second between entries gives each its own time, so c0 is plainly the oldest and "img" the
    // newest.
    clock.Advance(std::chrono::seconds(1));
  }
  EXPECT_EQ(f.app->Audit->Count(), 5000u);
  core::AuditLog(*f.app, "system", "delete image", "img");
  EXPECT_EQ(f.app->Audit->Count(), 5000u);
  // Entry 5001 pushes out exactly one: c0 goes and c1 becomes the oldest.
  EXPECT_FALSE(f.app->Audit->First([](const model::AuditEntry& e) { return e.Target == "c0"; }));
  EXPECT_TRUE(f.app->Audit->First([](const model::AuditEntry& e) { return e.Target == "c1"; }));
  EXPECT_TRUE(f.app->Audit->First([](const model::AuditEntry& e) { return e.Target == "img"; }));
}

TEST(PublicDeployment, ShowsNamesNeverSecrets) {
  AppFixture f;
  ASSERT_TRUE(f.open());
  model::Client c;
  c.Name = "Acme";
  c.Code = "ACME";
  c.Color = "#f00";
  EXPECT_TRUE(f.app->Clients->Put(c));
  model::Deployment d;
  d.ID = "d1";
  d.ClientID = c.ID;
  // This test stores no build under this ID, so the JSON keeps the ID but has no buildName.
  d.BuildID = "gone";
  d.TokenHash = "secret-digest";
  d.AdminPassword = "enc:v1:sealed";
  d.DiskIndex = 3;
  std::string j = core::PublicDeploymentJSON(*f.app, d);
  for (const char* present : {R"("buildId":"gone")", R"("clientCode":"ACME")", R"("clientColor":"#f00")",
                              R"("clientName":"Acme")", R"("hasAdminPassword":true)", R"("hasBitLockerKey":false)"}) {
    EXPECT_NE(j.find(present), std::string::npos) << present << " in " << j;
  }
  // The search is case-sensitive, so "adminPassword" does not match the permitted
  // "hasAdminPassword", nor "bitlockerKey" the permitted "hasBitLockerKey".
  for (const char* absent : {"buildName", "driverPackName", "secret-digest", "sealed", "diskIndex", "tokenHash",
                             "adminPassword", "bitlockerKey"}) {
    EXPECT_EQ(j.find(absent), std::string::npos) << absent;
  }
}
