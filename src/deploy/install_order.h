// OrderApps: the order in which a build's applications are installed.
#pragma once

#include <string>
#include <vector>

#include "deploy/resolve.h"

namespace olvenk::deploy {

// Puts ids in install order. Dependencies that name existing applications are added after the
// given IDs (breadth first). The IDs are taken by phase (a Phase of 0 counts as 2; equal phases
// keep list order) and each is installed after its dependencies, visited depth first in order
// of their own Phase. A dependency cycle is broken where the walk meets an ID it is still
// visiting, so every member is installed and the one reached first comes last. IDs of missing
// applications are left out; each ID appears once.
std::vector<std::string> OrderApps(const std::vector<std::string>& ids, const AppIndex& apps);

}  // namespace olvenk::deploy
