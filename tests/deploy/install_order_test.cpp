// Install order: phases, dependencies outside the build, cycles and deleted dependencies.
#include <gtest/gtest.h>

#include "deploy/install_order.h"
#include "deploy/resolve.h"
#include "records.h"

using namespace olvenk;
using namespace olvenk::deploy;
using namespace olvenk::deploy::testing;

TEST(OrderApps, PhasesAndDependencies) {
  struct Case {
    const char* name;
    std::vector<model::App> apps;
    std::vector<std::string> ids;
    std::vector<std::string> want;
  };
  // Given applications are sorted by phase, and each pulls its dependencies in front of it
  // whatever their own phase. In the three-member cycle B needs C, C needs A, and A needs B, which
  // is already being visited; that link is dropped and the result is A, C, B. With the shared
  // dependency, B goes first for its phase 1 and brings R along, so A finds R already placed. P0
  // comes before P1 because a dependency's phase 0 is not raised to 2.
  const std::vector<Case> cases = {
      {"an unset phase counts as 2",
       {MakeApp("A", 1), MakeApp("B", 0), MakeApp("C", 3)},
       {"C", "B", "A"},
       {"A", "B", "C"}},
      {"equal phases keep build order",
       {MakeApp("A", 2), MakeApp("B"), MakeApp("C", 2)},
       {"C", "A", "B"},
       {"C", "A", "B"}},
      {"a dependency outside the build comes first", {MakeApp("A", 0, {"D"}), MakeApp("D", 5)}, {"A"}, {"D", "A"}},
      {"dependencies before a late phase",
       {MakeApp("A", 1, {"X"}), MakeApp("X", 9), MakeApp("Y", 2)},
       {"A", "Y"},
       {"X", "A", "Y"}},
      {"a two-member cycle: both installed, the one reached first last",
       {MakeApp("A", 0, {"B"}), MakeApp("B", 0, {"A"})},
       {"A", "B"},
       {"B", "A"}},
      {"a three-member cycle",
       {MakeApp("A", 0, {"B"}), MakeApp("B", 0, {"C"}), MakeApp("C", 0, {"A"})},
       {"B"},
       {"A", "C", "B"}},
      {"a dependency on itself", {MakeApp("A", 0, {"A"})}, {"A"}, {"A"}},
      {"a deleted dependency is ignored", {MakeApp("A", 0, {"gone"})}, {"A"}, {"A"}},
      {"dependencies in order of their raw phase (0 stays 0 here)",
       {MakeApp("A", 1, {"P3", "P2", "P0", "P1"}), MakeApp("P3", 3), MakeApp("P2", 2), MakeApp("P0", 0),
        MakeApp("P1", 1)},
       {"A"},
       {"P0", "P1", "P2", "P3", "A"}},
      {"a shared dependency installs once, before the first that needs it",
       {MakeApp("A", 2, {"R"}), MakeApp("B", 1, {"R"}), MakeApp("R", 4)},
       {"A", "B"},
       {"R", "B", "A"}},
      {"missing given IDs are left out", {MakeApp("A")}, {"gone", "A", "A"}, {"A"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OrderApps(c.ids, IndexApps(c.apps)), c.want) << c.name;
  }
}

TEST(OrderApps, EveryApplicationAfterItsDependenciesOnALongChain) {
  // 2000 applications each needing the next: far deeper than any real build, and no recursion.
  std::vector<model::App> apps;
  const int n = 2000;
  for (int i = 0; i < n; ++i) {
    // The last application depends on an empty ID, which no application has, so it is ignored like
    // a deleted one and ends the chain.
    apps.push_back(MakeApp("a" + std::to_string(i), 0, {i + 1 < n ? "a" + std::to_string(i + 1) : ""}));
  }
  // Only a0 is asked for; the other 1999 must be found through their dependencies.
  auto order = OrderApps({"a0"}, IndexApps(apps));
  // Must stop the test on failure, since front() and back() need a list that is not empty.
  ASSERT_EQ(order.size(), static_cast<std::size_t>(n));
  EXPECT_EQ(order.front(), "a1999");
  EXPECT_EQ(order.back(), "a0");
}
