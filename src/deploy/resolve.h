// Build resolution: the effective recipe of a build along its parent chain, and the version of
// an application a ring installs.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "model/app.h"
#include "model/build.h"

namespace olvenk::deploy {

// All builds and all applications, by ID (the caller reads them from the store).
using BuildIndex = std::unordered_map<std::string, model::Build>;
using AppIndex = std::unordered_map<std::string, model::App>;

struct Effective {
  // The merged build: see Resolve. Its Apps, Scripts and Tweaks hold the effective values
  // below and its RemoveApps is empty.
  model::Build Build;
  // Names of the builds in the chain, the farthest ancestor first and the build itself last.
  std::vector<std::string> Chain;
  // The IDs of the same builds in the same order.
  std::vector<std::string> ChainIDs;
  // Application IDs to install, in install order (OrderApps), dependencies included.
  std::vector<std::string> AppIDs;
  // Scripts of the whole chain, the farthest ancestor's first.
  std::vector<model::Script> Scripts;
  // A tweak is on when any build of the chain turns it on.
  model::Tweaks Tweaks;
};

// Resolves build along its ParentID chain, looking parents up in builds (build itself is used
// as given, so an unsaved edit resolves too). The chain ends at a build without parent, at a
// parent that does not exist, or at kMaxChain builds. Walking from the farthest ancestor:
// RemoveApps takes out what earlier levels added, then Apps are added (an ID keeps the position
// where it was first added anywhere); scripts are appended; tweaks and WaitDrivers are ORed; the
// nearest level naming an image sets ImageID with its EditionIndex; the nearest non-empty Ring,
// Drivers and Finish win. ID, Name, ClientID, ParentID, Description, DiskIndex and the times come
// from build itself. Applications that do not exist in apps are dropped. Empty Ring, Finish and
// Drivers become "production", "logon" and "auto".
// Fails only with "build inheritance loops back on itself" when a build ID comes round again.
Result<Effective> Resolve(const BuildIndex& builds, const AppIndex& apps, const model::Build& build);

// The version of app that a build in ring installs: the pilot version for ring "pilot" when
// the app names one that exists, else the production version when it exists, else none.
// The pointer is into app.
const model::AppVersion* VersionFor(std::string_view ring, const model::App& app);

}  // namespace olvenk::deploy
