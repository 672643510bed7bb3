// Test helpers of the deployment engine: small record builders and random sources.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "deploy/random_draw.h"
#include "deploy/resolve.h"

namespace olvenk::deploy::testing {

// A build with the given ID (also its name) and parent.
inline model::Build MakeBuild(std::string id, std::string parent = "", std::vector<std::string> apps = {},
                              std::vector<std::string> remove = {}) {
  model::Build b;
  b.ID = id;
  b.Name = std::move(id);
  b.ParentID = std::move(parent);
  b.Apps = std::move(apps);
  b.RemoveApps = std::move(remove);
  return b;
}

// An application with a phase and dependencies.
inline model::App MakeApp(std::string id, std::int64_t phase = 0, std::vector<std::string> deps = {}) {
  model::App a;
  a.ID = id;
  a.Name = "App " + id;
  a.Phase = phase;
  a.Dependencies = std::move(deps);
  return a;
}

inline BuildIndex IndexBuilds(const std::vector<model::Build>& list) {
  BuildIndex idx;
  for (const auto& b : list) idx[b.ID] = b;
  return idx;
}

inline AppIndex IndexApps(const std::vector<model::App>& list) {
  AppIndex idx;
  for (const auto& a : list) idx[a.ID] = a;
  return idx;
}

// A repeatable random source.
inline RandomFill SeededRandom(std::uint32_t seed) {
  auto engine = std::make_shared<std::mt19937>(seed);
  return [engine](std::span<std::uint8_t> buf) -> Status {
    for (auto& b : buf) b = static_cast<std::uint8_t>((*engine)() >> 24);
    return {};
  };
}

// A source that always fails.
inline RandomFill BrokenRandom() {
  return [](std::span<std::uint8_t>) -> Status { return Fail("device gone"); };
}

}  // namespace olvenk::deploy::testing
