// Deployment engine: Resolve (with OrderApps) over a 16-level build chain of 300 applications
// with dependencies, OrderApps alone, and the whole per-request cost including the indexes.
#include <random>

#include <benchmark/benchmark.h>

#include "deploy/install_order.h"
#include "deploy/resolve.h"

using namespace olvenk;

namespace {

constexpr int kLevels = 16;
constexpr int kApps = 300;

struct Library {
  std::vector<model::Build> builds;  // builds.back() is the deepest
  std::vector<model::App> apps;
  deploy::BuildIndex buildIndex;
  deploy::AppIndex appIndex;
  std::vector<std::string> allIDs;
};

const Library& library() {
  static const Library lib = [] {
    Library l;
    std::mt19937 rng(42);
    for (int i = 0; i < kApps; ++i) {
      model::App a;
      a.ID = "app" + std::to_string(i);
      a.Name = "Application " + std::to_string(i);
      a.Phase = static_cast<std::int64_t>(rng() % 4);
      // Up to three dependencies, mostly on other applications, some on deleted ones.
      for (unsigned d = rng() % 4; d > 0; --d) {
        a.Dependencies.push_back(rng() % 10 == 0 ? "deleted" + std::to_string(d)
                                                 : "app" + std::to_string(rng() % kApps));
      }
      l.allIDs.push_back(a.ID);
      l.apps.push_back(std::move(a));
    }
    for (int level = 0; level < kLevels; ++level) {
      model::Build b;
      b.ID = "build" + std::to_string(level);
      b.Name = "Build " + std::to_string(level);
      if (level > 0) b.ParentID = "build" + std::to_string(level - 1);
      // Each level adds its share of the applications and removes a few added earlier.
      for (int i = level; i < kApps; i += kLevels) b.Apps.push_back("app" + std::to_string(i));
      if (level > 0) {
        for (int r = 0; r < 3; ++r) b.RemoveApps.push_back("app" + std::to_string(rng() % kApps));
      }
      b.Scripts.push_back({"script" + std::to_string(level), "", "echo {{COMPUTERNAME}}"});
      b.Tweaks.EnableRDP = level == 5;
      if (level % 4 == 0) b.ImageID = "image" + std::to_string(level);
      l.builds.push_back(std::move(b));
    }
    for (const auto& b : l.builds) l.buildIndex[b.ID] = b;
    for (const auto& a : l.apps) l.appIndex[a.ID] = a;
    return l;
  }();
  return lib;
}

void BM_Resolve(benchmark::State& state) {
  const Library& lib = library();
  std::size_t apps = 0;
  for (auto _ : state) {
    auto eff = deploy::Resolve(lib.buildIndex, lib.appIndex, lib.builds.back());
    apps = eff->AppIDs.size();
    benchmark::DoNotOptimize(eff);
  }
  state.counters["apps"] = static_cast<double>(apps);
  state.counters["chain"] = kLevels;
}
BENCHMARK(BM_Resolve)->Unit(benchmark::kMicrosecond);

void BM_OrderApps(benchmark::State& state) {
  const Library& lib = library();
  for (auto _ : state) {
    auto order = deploy::OrderApps(lib.allIDs, lib.appIndex);
    benchmark::DoNotOptimize(order);
  }
}
BENCHMARK(BM_OrderApps)->Unit(benchmark::kMicrosecond);

// What the application pays per plan: index copies of every build and application (as read
// from the store), then Resolve.
void BM_IndexAndResolve(benchmark::State& state) {
  const Library& lib = library();
  for (auto _ : state) {
    deploy::BuildIndex builds;
    for (const auto& b : lib.builds) builds.emplace(b.ID, b);
    deploy::AppIndex apps;
    for (const auto& a : lib.apps) apps.emplace(a.ID, a);
    auto eff = deploy::Resolve(builds, apps, lib.builds.back());
    benchmark::DoNotOptimize(eff);
  }
}
BENCHMARK(BM_IndexAndResolve)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
