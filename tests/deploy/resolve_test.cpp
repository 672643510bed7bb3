// Build resolution: chains, application sets, inherited fields, loops and the chain cap.
#include <gtest/gtest.h>

#include "deploy/messages.h"
#include "deploy/resolve.h"
#include "records.h"

using namespace olvenk;
using namespace olvenk::deploy;
using namespace olvenk::deploy::testing;

namespace {

// Checks how a build and its ancestors merge into one effective build, and which application
// version a ring gets. Chains are written farthest ancestor first, with the build to resolve at
// the end, and are turned into the ID-keyed indexes that Resolve follows through the parent IDs.
// Applications must be in the index too, since Resolve drops IDs it cannot find there. Loops are
// an error, while a missing parent or too many ancestors only shortens the chain.
AppIndex appsNamed(std::initializer_list<const char*> ids) {
  std::vector<model::App> list;
  for (const char* id : ids) list.push_back(MakeApp(id));
  return IndexApps(list);
}

// Resolves the last build of the list, all of them stored.
Result<Effective> resolveLast(const std::vector<model::Build>& chain, const AppIndex& apps) {
  // The last build is both in the index and passed in. The list must not be empty, because back()
  // needs an element.
  return Resolve(IndexBuilds(chain), apps, chain.back());
}

}  // namespace

// Each level takes its removals out before it adds its own applications. So a B that both adds and
// removes "zoom" still ends with it, and a removal in A cannot touch what B adds later.
TEST(Resolve, ApplicationSetAlongTheChain) {
  const AppIndex apps = appsNamed({"chrome", "zoom", "office", "vlc", "7zip"});
  struct Case {
    const char* name;
    std::vector<model::Build> chain;  // farthest ancestor first
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"ancestor apps first, in first-added order",
       {MakeBuild("A", "", {"chrome", "zoom"}), MakeBuild("B", "A", {"office"}), MakeBuild("C", "B", {"vlc"})},
       {"chrome", "zoom", "office", "vlc"}},
      {"removed then added again keeps its first position",
       {MakeBuild("A", "", {"chrome", "zoom"}), MakeBuild("B", "A", {}, {"zoom"}), MakeBuild("C", "B", {"zoom"})},
       {"chrome", "zoom"}},
      {"removed by a descendant",
       {MakeBuild("A", "", {"chrome", "zoom"}), MakeBuild("B", "A", {"office"}, {"zoom"})},
       {"chrome", "office"}},
      {"added and removed on the same level stays",
       {MakeBuild("A", "", {"chrome"}), MakeBuild("B", "A", {"zoom"}, {"zoom"})},
       {"chrome", "zoom"}},
      {"a removal only affects earlier levels",
       {MakeBuild("A", "", {}, {"zoom"}), MakeBuild("B", "A", {"zoom"})},
       {"zoom"}},
      {"listed twice is installed once",
       {MakeBuild("A", "", {"vlc", "chrome"}), MakeBuild("B", "A", {"chrome", "vlc"})},
       {"vlc", "chrome"}},
      {"deleted applications are dropped",
       {MakeBuild("A", "", {"gone", "chrome"}), MakeBuild("B", "A", {"7zip", "also-gone"})},
       {"chrome", "7zip"}},
  };
  // The merged list must also replace Apps in the resulting build, and RemoveApps must come back
  // empty, because the removals have already been applied.
  for (const auto& c : cases) {
    auto eff = resolveLast(c.chain, apps);
    ASSERT_TRUE(eff) << c.name << ": " << eff.error().Message();
    EXPECT_EQ(eff->AppIDs, c.want) << c.name;
    EXPECT_EQ(eff->Build.Apps, c.want) << c.name;
    EXPECT_TRUE(eff->Build.RemoveApps.empty()) << c.name;
  }
}

// Three levels set different fields so that each merge rule shows up separately: the nearest value
// wins, switches add up, scripts are strung together, and some fields stay with the build itself.
TEST(Resolve, InheritedFieldsNearestWinsTweaksOnlyTurnOn) {
  model::Build a = MakeBuild("A");
  a.ImageID = "img-a";
  a.EditionIndex = 3;
  a.Ring = "pilot";
  a.Drivers = "none";
  a.Finish = "shutdown";
  // A turns on one tweak and B another. Neither level clears what the other set, so C ends with
  // both although it sets none.
  a.Tweaks.EnableRDP = true;
  a.WaitDrivers = true;
  a.Scripts = {{"a1", "", "echo a"}};
  a.DiskIndex = 4;
  a.Description = "base";
  a.ClientID = "cl-a";
  model::Build b = MakeBuild("B", "A");
  b.Finish = "reboot";
  b.Tweaks.EnableBitLocker = true;
  b.Scripts = {{"b1", "", "echo b"}, {"b2", "", "echo b2"}};
  model::Build c = MakeBuild("C", "B");
  c.ImageID = "img-c";  // no edition: index 0 with this image, not A's 3
  c.Drivers = "";       // says nothing: A's value stands
  c.ClientID = "cl-c";
  // A has disk 4. If the disk were inherited like the image, this 0 could be taken for "not set"
  // and C would end with 4.
  c.DiskIndex = 0;
  c.Scripts = {{"c1", "", "echo c"}};

  auto eff = resolveLast({a, b, c}, {});
  ASSERT_TRUE(eff) << eff.error().Message();
  // MakeBuild uses the same text for ID and Name, so both lists look alike here. They run from the
  // farthest ancestor down to the build itself.
  EXPECT_EQ(eff->Chain, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(eff->ChainIDs, (std::vector<std::string>{"A", "B", "C"}));
  const model::Build& m = eff->Build;
  EXPECT_EQ(m.ImageID, "img-c");
  // The edition belongs to the image it was chosen for, so it comes from the level that supplies
  // the image, even when it is 0 there.
  EXPECT_EQ(m.EditionIndex, 0);
  EXPECT_EQ(m.Ring, "pilot");
  EXPECT_EQ(m.Drivers, "none");
  EXPECT_EQ(m.Finish, "reboot");
  EXPECT_TRUE(m.WaitDrivers);
  model::Tweaks want;
  want.EnableRDP = want.EnableBitLocker = true;
  EXPECT_EQ(eff->Tweaks, want);
  EXPECT_EQ(m.Tweaks, want);
  // One script from A, two from B and one from C make 4. They are kept in chain order, so those of
  // the ancestors come first.
  ASSERT_EQ(eff->Scripts.size(), 4u);
  EXPECT_EQ(eff->Scripts[0].Name, "a1");
  EXPECT_EQ(eff->Scripts[3].Name, "c1");
  // Identity and the disk choice are the build's own, never inherited.
  EXPECT_EQ(m.ID, "C");
  EXPECT_EQ(m.Name, "C");
  EXPECT_EQ(m.ParentID, "B");
  EXPECT_EQ(m.ClientID, "cl-c");
  EXPECT_EQ(m.Description, "");
  EXPECT_EQ(m.DiskIndex, 0);
}

// An inherited field that is empty on all levels still gets a usable value at the end, so readers
// of the effective build need not handle an empty ring, finish or driver choice.
TEST(Resolve, DefaultsWhenNoLevelSaysAnything) {
  auto eff = resolveLast({MakeBuild("A"), MakeBuild("B", "A")}, {});
  ASSERT_TRUE(eff);
  EXPECT_EQ(eff->Build.Ring, "production");
  EXPECT_EQ(eff->Build.Finish, "logon");
  EXPECT_EQ(eff->Build.Drivers, "auto");
  EXPECT_EQ(eff->Tweaks, model::Tweaks{});
}

TEST(Resolve, ChainEndsAndLoops) {
  // A parent that no longer exists ends the chain quietly.
  auto orphan = Resolve({}, {}, MakeBuild("C", "deleted"));
  ASSERT_TRUE(orphan);
  EXPECT_EQ(orphan->Chain, std::vector<std::string>{"C"});

  // The build is used as given (an unsaved edit), even when a stored copy differs.
  model::Build edited = MakeBuild("B", "A", {"zoom"});
  // "vlc" is in the application index on purpose: its absence from the result then shows that the
  // stored B was ignored, not that an unknown application was dropped.
  auto eff = Resolve(IndexBuilds({MakeBuild("A", "", {"chrome"}), MakeBuild("B", "A", {"vlc"})}),
                     appsNamed({"chrome", "zoom", "vlc"}), edited);
  ASSERT_TRUE(eff);
  EXPECT_EQ(eff->AppIDs, (std::vector<std::string>{"chrome", "zoom"}));

  struct Loop {
    const char* name;
    std::vector<model::Build> stored;
    model::Build build;
  };
  // In the last case the build is not part of the loop: C leads to X, X to Y, and Y back to X.
  // Comparing ancestors with the starting build alone would miss it.
  const std::vector<Loop> loops = {
      {"two builds", {MakeBuild("B", "C"), MakeBuild("C", "B")}, MakeBuild("B", "C")},
      {"own parent", {MakeBuild("A", "A")}, MakeBuild("A", "A")},
      {"loop above the build", {MakeBuild("X", "Y"), MakeBuild("Y", "X")}, MakeBuild("C", "X")},
  };
  for (const auto& l : loops) {
    auto r = Resolve(IndexBuilds(l.stored), {}, l.build);
    ASSERT_FALSE(r) << l.name;
    EXPECT_EQ(r.error().Message(), msg::kInheritanceLoop) << l.name;
  }
}

TEST(Resolve, ChainStopsAtTheBuildAndSixteenAncestors) {
  // b19 -> b18 -> ... -> b0; each level adds its own application.
  std::vector<model::Build> chain;
  std::vector<model::App> apps;
  // The first build gets no parent, so the chain has a real end and 20 levels.
  for (int i = 0; i < 20; ++i) {
    std::string id = "b" + std::to_string(i);
    chain.push_back(MakeBuild(id, i ? "b" + std::to_string(i - 1) : "", {"app" + std::to_string(i)}));
    apps.push_back(MakeApp("app" + std::to_string(i)));
  }
  chain[0].ImageID = "too-far";  // b0 lies beyond the cap: its image is not used
  auto eff = resolveLast(chain, IndexApps(apps));
  ASSERT_TRUE(eff) << eff.error().Message();
  // The build plus 16 ancestors makes 17 levels: b19 back to b3, as 19 - 16 = 3. The cap cuts the
  // chain without an error, and b0 to b2 add neither applications nor fields.
  ASSERT_EQ(eff->Chain.size(), 17u);
  EXPECT_EQ(eff->Chain.front(), "b3");
  EXPECT_EQ(eff->Chain.back(), "b19");
  ASSERT_EQ(eff->AppIDs.size(), 17u);
  EXPECT_EQ(eff->AppIDs.front(), "app3");
  EXPECT_EQ(eff->Build.ImageID, "");
}

// The pilot ring takes the pilot version and falls back to production when the pilot ID is empty
// or matches no version. The production ring does not fall back to the pilot: with production
// "gone" and pilot "v2" there is no version at all.
TEST(VersionFor, RingChoosesPilotThenProduction) {
  model::App app = MakeApp("a");
  app.Versions = {{.ID = "v1", .Version = "1.0"}, {.ID = "v2", .Version = "2.0-beta"}};
  struct Case {
    const char* ring;
    const char* production;
    const char* pilot;
    const char* want;  // nullptr: none
  };
  const std::vector<Case> cases = {
      {"pilot", "v1", "v2", "v2"},       {"production", "v1", "v2", "v1"}, {"pilot", "v1", "", "v1"},
      {"pilot", "", "", nullptr},        {"pilot", "v1", "gone", "v1"},    {"production", "gone", "v2", nullptr},
      {"production", "", "v2", nullptr},
  };
  // The same app is reused, so both IDs are set afresh for each case.
  for (const auto& c : cases) {
    app.ProductionID = c.production;
    app.PilotID = c.pilot;
    const model::AppVersion* v = VersionFor(c.ring, app);
    if (!c.want) {
      EXPECT_EQ(v, nullptr) << c.ring << " " << c.production << "/" << c.pilot;
    } else {
      // Must stop the test on null, since the next check reads through the pointer.
      ASSERT_NE(v, nullptr) << c.ring << " " << c.production << "/" << c.pilot;
      EXPECT_EQ(v->ID, c.want);
    }
  }
}
