// The application as the program opens it: a body for every job type the code can queue, and the
// scheduler's daily passes running on it.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "core/app.h"
#include "testing/app_fixture.h"

using namespace olvenk;
using olvenk::testing::AppFixture;
namespace fs = std::filesystem;

namespace {

// Every job type named in an Enqueue call anywhere in the server's sources (the routes, the
// scheduler, the starter catalog and the operations behind them).
std::set<std::string> enqueuedTypes() {
  const char* root = std::getenv("OLVENK_SOURCE_DIR");
  std::set<std::string> types;
  if (!root) return types;
  const RE2 call(R"(Enqueue\(\s*"([a-z0-9-]+)\")");
  for (const auto& e : fs::recursive_directory_iterator(fs::path(root) / "src")) {
    if (e.path().extension() != ".cpp" && e.path().extension() != ".h") continue;
    std::ifstream in(e.path());
    std::stringstream text;
    text << in.rdbuf();
    std::string body = text.str();
    re2::StringPiece input(body);
    std::string type;
    while (RE2::FindAndConsume(&input, call, &type)) types.insert(type);
  }
  return types;
}

}  // namespace

TEST(OpenedApplication, HasABodyForEveryJobTypeTheCodeQueues) {
  ASSERT_TRUE(std::getenv("OLVENK_SOURCE_DIR")) << "OLVENK_SOURCE_DIR names the checkout";
  auto types = enqueuedTypes();
  // The scan must see the code: these are queued from the routes, the scheduler and the start.
  for (const char* known : {"app-check", "app-check-all", "driver-check-all", "catalog-refresh", "driver-download",
                            "iso-import", "wimboot", "backup"}) {
    EXPECT_TRUE(types.contains(known)) << known;
  }
  AppFixture f;
  ASSERT_TRUE(f.open());
  for (const auto& t : types) EXPECT_TRUE(f.app->JobsRunner().Has(t)) << "no body for job type " << t;
}

TEST(OpenedApplication, DailyPassesRunWithEveryJobTheyQueue) {
  // 02:30 local: the update hour and, with this setting, the backup hour.
  platform::ManualClock clock(Time::FromCivil(2026, 12, 15, 2, 30, 0, 0, 3600));
  core::OpenOptions o;
  o.clock = &clock;
  // Nothing answers here: the update checks fail fast, but they must run.
  o.outbound.feedAPIBase = o.outbound.feedRawBase = "http://127.0.0.1:9";
  o.outbound.dellCatalogBase = o.outbound.hpCatalogBase = o.outbound.lenovoCatalogBase = "http://127.0.0.1:9";
  AppFixture f;
  ASSERT_TRUE(f.open(o));
  f.app->UpdateSettings([](model::Settings& s) {
    s.Backup.Enabled = true;
    s.Backup.Hour = 2;
  });
  // A manual application whose production version is past its watch: the daily pass flags it.
  model::App manual;
  manual.Name = "Inhouse";
  manual.Source.Type = "manual";
  manual.VersionWatchDays = 30;
  model::AppVersion v;
  v.ID = "v1";
  v.Version = "1.0";
  v.Added = clock.Now().Add(-std::chrono::hours(24 * 60));
  manual.Versions.push_back(v);
  manual.ProductionID = "v1";
  EXPECT_TRUE(f.app->Apps->Put(manual));

  f.app->Schedule().Pass();
  auto queued = f.app->Jobs->All();
  std::set<std::string> types;
  for (const auto& j : queued) types.insert(j.Type);
  // (The settings change above may also have queued the wimboot download.)
  for (const char* daily : {"app-check-all", "driver-check-all", "backup"}) EXPECT_TRUE(types.contains(daily)) << daily;
  for (const auto& j : queued) {
    f.app->JobsRunner().runJob(j.ID);
    auto done = *f.app->Jobs->Get(j.ID);
    EXPECT_NE(model::Text(done.Status), "queued") << j.Type;
    EXPECT_EQ(done.Message.find("unknown job type"), std::string::npos) << j.Type << ": " << done.Message;
  }
  EXPECT_EQ(f.app->Apps->Get(manual.ID)->CheckStatus, "Review due: version 1.0 is over 30 days old");
}
