// Build resolution along the parent chain, and the version choice for a ring.
#include "deploy/resolve.h"

#include <deque>
#include <unordered_map>
#include <unordered_set>

#include "deploy/install_order.h"
#include "deploy/limits.h"
#include "deploy/messages.h"

namespace olvenk::deploy {
namespace {

// The chain from the farthest ancestor to build, or the loop error.
Result<std::deque<const model::Build*>> chainOf(const BuildIndex& builds, const model::Build& build) {
  // Pointers go into builds and build, so both must stay alive and unmodified while the chain is
  // in use. The walk runs upward from build, and push_front turns that into farthest ancestor
  // first.
  std::deque<const model::Build*> chain{&build};
  std::unordered_set<std::string_view> seen{build.ID};
  for (const model::Build* cur = &build; !cur->ParentID.empty() && chain.size() < kMaxChain;) {
    auto it = builds.find(cur->ParentID);
    if (it == builds.end()) break;
    // With A's parent B and B's parent A, seen holds A and then B, and the second A fails to
    // insert.
    if (!seen.insert(it->first).second) return Fail(msg::kInheritanceLoop);
    cur = &it->second;
    chain.push_front(cur);
  }
  return chain;
}

void orTweaks(model::Tweaks& into, const model::Tweaks& t) {
  into.RemoveConsumerApps |= t.RemoveConsumerApps;
  into.DisableConsumerFeatures |= t.DisableConsumerFeatures;
  into.HighPerformancePower |= t.HighPerformancePower;
  into.EnableNetFx3 |= t.EnableNetFx3;
  into.DisableFastStartup |= t.DisableFastStartup;
  into.EnableRDP |= t.EnableRDP;
  into.EnableBitLocker |= t.EnableBitLocker;
}

}  // namespace

Result<Effective> Resolve(const BuildIndex& builds, const AppIndex& apps, const model::Build& build) {
  auto chain = chainOf(builds, build);
  if (!chain) return std::unexpected(chain.error());

  Effective eff;
  // A copy, so the merge leaves the index untouched.
  eff.Build = *chain->front();
  model::Build& b = eff.Build;
  // Every ID ever added, in first-added order, and whether it is still in the set. The views
  // point into the builds of the chain, which outlive this call.
  std::vector<std::string_view> firstAdded;
  std::unordered_map<std::string_view, bool> present;
  present.reserve(apps.size());
  for (const model::Build* level : *chain) {
    eff.Chain.push_back(level->Name);
    eff.ChainIDs.push_back(level->ID);
    // Removals run before this level's own Apps, so an ID listed in both ends up present. Removing
    // an ID that no earlier level added does nothing.
    for (const auto& id : level->RemoveApps) {
      if (auto it = present.find(id); it != present.end()) it->second = false;
    }
    for (const auto& id : level->Apps) {
      // try_emplace leaves an existing entry alone, so an ID enters firstAdded once. If the root
      // adds X and Y, a child removes X and a grandchild adds X again, the order stays X, Y.
      auto [it, fresh] = present.try_emplace(id, true);
      if (fresh) firstAdded.push_back(id);
      it->second = true;
    }
    eff.Scripts.insert(eff.Scripts.end(), level->Scripts.begin(), level->Scripts.end());
    orTweaks(eff.Tweaks, level->Tweaks);
    // The two fields move as a pair, because the edition index has a meaning only within its own
    // image.
    if (!level->ImageID.empty()) {
      b.ImageID = level->ImageID;
      b.EditionIndex = level->EditionIndex;
    }
    if (!level->Ring.empty()) b.Ring = level->Ring;
    if (!level->Drivers.empty()) b.Drivers = level->Drivers;
    if (!level->Finish.empty()) b.Finish = level->Finish;
    b.WaitDrivers = b.WaitDrivers || level->WaitDrivers;
  }

  // The disk choice and the identity are never inherited.
  b.ID = build.ID;
  b.Name = build.Name;
  b.ClientID = build.ClientID;
  b.ParentID = build.ParentID;
  b.Description = build.Description;
  b.DiskIndex = build.DiskIndex;
  b.Created = build.Created;
  b.Updated = build.Updated;

  std::vector<std::string> wanted;
  wanted.reserve(firstAdded.size());
  for (auto id : firstAdded) {
    // Each ID in firstAdded has an entry in present, so the lookup inserts nothing. The string is
    // built because AppIndex has no lookup by view.
    if (present[id] && apps.contains(std::string(id))) wanted.emplace_back(id);
  }
  eff.AppIDs = OrderApps(wanted, apps);

  // Defaults wait until the whole chain is merged, so they fill only what no level has set.
  if (b.Ring.empty()) b.Ring = msg::kRingProduction;
  if (b.Finish.empty()) b.Finish = msg::kFinishLogon;
  if (b.Drivers.empty()) b.Drivers = msg::kDriversAuto;
  b.Apps = eff.AppIDs;
  b.RemoveApps.clear();
  b.Scripts = eff.Scripts;
  b.Tweaks = eff.Tweaks;
  return eff;
}

const model::AppVersion* VersionFor(std::string_view ring, const model::App& app) {
  if (ring == msg::kRingPilot && !app.PilotID.empty()) {
    // A pilot ID that finds no version falls through to production.
    if (const auto* v = app.Version(app.PilotID)) return v;
  }
  if (!app.ProductionID.empty()) return app.Version(app.ProductionID);
  return nullptr;
}

}  // namespace olvenk::deploy
