/*
 * Opens the application on a data folder of its own and checks what it creates, repairs or refuses
 * there, and what is still present after a restart. Several tests write files before open() to
 * imitate an earlier or damaged installation. Calling open() again after Stop() on the same
 * fixture plays the part of a server restart, since the folder stays. Settings are on disk as soon
 * as UpdateSettings returns, while changed records are certain to be there only after Stop().
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "core/app.h"
#include "model/json.h"
#include "model/json_writer.h"
#include "testing/app_fixture.h"

using namespace olvenk;
using olvenk::testing::AppFixture;
using olvenk::testing::ReadText;
using olvenk::testing::WriteText;
namespace fs = std::filesystem;

TEST(AppOpen, FirstStartCreatesTheInstallation) {
  AppFixture f;
  ASSERT_TRUE(f.open());
  for (const auto& d : f.boot.Dirs()) EXPECT_TRUE(fs::is_directory(d)) << d;
  EXPECT_EQ(fs::file_size(f.data("secret.key")), 32u);
  EXPECT_TRUE(fs::exists(f.data("logs/olvenk.log")));
  EXPECT_EQ(ReadText(f.data("db/settings.json")), model::Indent(model::ToJSON(model::Settings{})) + "\n");
  // The comparison above uses the same serializer on both sides, so this one pins the literal
  // text: two-space indent, key spelling and default value.
  EXPECT_NE(ReadText(f.data("db/settings.json")).find("\n  \"bootMode\": \"proxy\",\n"), std::string::npos);
  // Record files appear only after a first change.
  EXPECT_TRUE(f.app->Stop());
  EXPECT_FALSE(fs::exists(f.data("db/clients.json")));
}

TEST(AppOpen, SettingsKeepDefaultsAndFallBackToBackup) {
  AppFixture f;
  WriteText(f.data("db/settings.json"), R"({"orgName":"Acme","menuTimeout":30})");
  ASSERT_TRUE(f.open());
  auto s = f.app->Settings();
  EXPECT_EQ(s.OrgName, "Acme");
  EXPECT_EQ(s.MenuTimeout, 30);
  // The file does not mention this key, so the default remains; loading lays the file's values
  // over the defaults.
  EXPECT_EQ(s.UpdateHour, 2);
  f.app.reset();

  AppFixture g;
  // Cut off in the middle of a value, so it cannot be parsed and the backup has to be used.
  WriteText(g.data("db/settings.json"), R"({"orgName":)");
  WriteText(g.data("db/settings.json.bak"), R"({"orgName":"From backup"})");
  ASSERT_TRUE(g.open());
  EXPECT_EQ(g.app->Settings().OrgName, "From backup");
  g.app.reset();

  AppFixture h;
  WriteText(h.data("db/settings.json"), R"({"orgName":)");
  auto st = h.open();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Message().starts_with("settings: ")) << st.error().Message();
  // With no backup the open fails and leaves the damaged file as it was. Writing defaults over it
  // would destroy what could still be recovered by hand.
  EXPECT_EQ(ReadText(h.data("db/settings.json")), R"({"orgName":)");
}

TEST(AppOpen, UpdateSettingsSavesWithBackupAndPublishes) {
  AppFixture f;
  ASSERT_TRUE(f.open());
  // Subscribed before the change, so that its event is received.
  auto [sub, cancel] = f.app->Events->Subscribe();
  auto [after, st] = f.app->UpdateSettings([](model::Settings& s) { s.OrgName = "Acme"; });
  ASSERT_TRUE(st);
  EXPECT_EQ(after.OrgName, "Acme");
  EXPECT_NE(ReadText(f.data("db/settings.json")).find("\"orgName\": \"Acme\""), std::string::npos);
  // The backup holds the state before this change: the defaults written by the first start, with
  // an empty name.
  EXPECT_NE(ReadText(f.data("db/settings.json.bak")).find("\"orgName\": \"\""), std::string::npos);
  auto ev = sub->Next(std::chrono::milliseconds(100));
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->Type, "settings");
  cancel();
}

TEST(AppOpen, BadInputStopsTheOpenWithoutLosingData) {
  struct Case {
    const char* name;
    std::function<void(AppFixture&)> prepare;
    const char* wantPrefix;
  } cases[] = {
      {"key of the wrong length", [](AppFixture& f) { WriteText(f.data("secret.key"), std::string(31, 'k')); },
       "secret key: secret key "},
      {"corrupt collection and backup",
       [](AppFixture& f) {
         // Both files have to be damaged, because a readable backup would let the open succeed.
         WriteText(f.data("db/builds.json"), "[{");
         WriteText(f.data("db/builds.json.bak"), "[{");
       },
       "collection builds is corrupt and no valid backup exists"},
      {"folder blocked by a file", [](AppFixture& f) { WriteText(f.boot.ContentDir, "x"); }, "create "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case keeps one case's damage out of the next.
    AppFixture f;
    c.prepare(f);
    auto st = f.open();
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Message().starts_with(c.wantPrefix)) << st.error().Message();
  }
}

TEST(AppOpen, RecoversWorkCutOffByTheLastStop) {
  AppFixture f;
  ASSERT_TRUE(f.open());
  model::Job running, done;
  running.Type = "iso-import";
  running.Status = model::JobStatus::kRunning;
  done.Type = "backup";
  done.Status = model::JobStatus::kDone;
  // Put fills in the ID of the object it is given, and the checks after the second open() look the
  // records up by it.
  EXPECT_TRUE(f.app->Jobs->Put(running));
  EXPECT_TRUE(f.app->Jobs->Put(done));
  model::Image im;
  im.Status = model::ImageStatus::kImporting;
  EXPECT_TRUE(f.app->Images->Put(im));
  EXPECT_TRUE(f.app->Stop());

  // Recovery happens while opening: work still marked as running or importing cannot have survived
  // the stop, so it is marked as failed with a message telling the user what to do. The finished
  // job keeps its status.
  ASSERT_TRUE(f.open());
  auto j = *f.app->Jobs->Get(running.ID);
  EXPECT_EQ(model::Text(j.Status), "failed");
  EXPECT_EQ(j.Message, "Interrupted by a server restart. Start it again.");
  EXPECT_FALSE(j.Finished.IsZero());
  EXPECT_EQ(model::Text(f.app->Jobs->Get(done.ID)->Status), "done");
  auto i = *f.app->Images->Get(im.ID);
  EXPECT_EQ(model::Text(i.Status), "error");
  EXPECT_EQ(i.Error, "Import was interrupted by a server restart. Delete this image and import it again.");
}

TEST(AppOpen, LargeLogIsRotated) {
  AppFixture f;
  WriteText(f.data("logs/olvenk.log.1"), "older");
  // 20 << 20 is 20,971,520 bytes, or 20 MiB, and the extra byte takes the log past that size.
  WriteText(f.data("logs/olvenk.log"), std::string((20 << 20) + 1, 'x'));
  ASSERT_TRUE(f.open());
  // The old log has taken the place of the earlier ".1" file, whose content "older" is gone.
  EXPECT_EQ(fs::file_size(f.data("logs/olvenk.log.1")), (20u << 20) + 1);
  f.app->Start();
  EXPECT_TRUE(f.app->Stop());
  std::string log = ReadText(f.data("logs/olvenk.log"));
  EXPECT_LT(log.size(), 1000u);
  EXPECT_NE(log.find(" OLVENK 0.2.0 started (data "), std::string::npos);
  EXPECT_NE(log.find(" OLVENK stopped\n"), std::string::npos);
  // "2006/01/02 15:04:05 " prefix
  ASSERT_GE(log.size(), 20u);
  // In that prefix the date fills positions 0 to 9, a space is at 10 and the hour at 11 and 12,
  // which puts the first colon at 13. The size check before this keeps both reads within the
  // string.
  EXPECT_EQ(log[4], '/');
  EXPECT_EQ(log[13], ':');
}

TEST(AppOpen, RecentBootsKeepsTheNewest200) {
  AppFixture f;
  ASSERT_TRUE(f.open());
  // Adds "boot 0" to "boot 249". The oldest 50 are dropped, and as the list runs from newest to
  // oldest it ends with "boot 50".
  for (int i = 0; i < 250; ++i) f.app->AddRecentBoot("boot " + std::to_string(i));
  auto list = f.app->RecentBoots();
  ASSERT_EQ(list.size(), 200u);
  EXPECT_EQ(list.front(), "boot 249");
  EXPECT_EQ(list.back(), "boot 50");
}

TEST(AppStop, WritesEveryRecordChangedBeforeTheStop) {
  AppFixture f;
  ASSERT_TRUE(f.open());
  for (int i = 0; i < 50; ++i) {
    model::Client c;
    c.Name = "client " + std::to_string(i);
    EXPECT_TRUE(f.app->Clients->Put(c));
  }
  // Follows the last Put without a pause, so records whose writing is still pending have to be
  // written by Stop() itself.
  EXPECT_TRUE(f.app->Stop());
  ASSERT_TRUE(f.open());
  EXPECT_EQ(f.app->Clients->Count(), 50u);
}
