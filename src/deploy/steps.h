// Steps: the list of deployment steps the agents report against.
#pragma once

#include <vector>

#include "deploy/resolve.h"
#include "model/deployment.h"

namespace olvenk::deploy {

// The steps of a deployment, all "pending": identify, disk, image, drivers, configure, setup,
// then "apps" when the effective build installs at least one application, "scripts" when it
// has a script or any tweak on, then finish. Without an effective build (nullptr) only the six
// fixed steps and finish.
std::vector<model::StepState> Steps(const Effective* eff);

}  // namespace olvenk::deploy
