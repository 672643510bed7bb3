// The plans the agents work from: the WinPE agent's session plan and choices, and the first-boot
// agent's plan; and which content blobs a deployment may download.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "model/agent_protocol.h"
#include "model/build.h"
#include "model/deployment.h"

namespace olvenk::core {

class App;

using model::WinPEPlan;

// The plan for the WinPE agent; an error means "report status error with this message".
Result<WinPEPlan> AgentSession(App& app, const model::Deployment& d);
// The clients that have builds, with their builds, for choosing at the machine.
model::AgentChoices AgentChoices(App& app);
// Shared builds and the client's own, sorted by name.
std::vector<model::Build> BuildsForClient(App& app, const std::string& clientID);
// The first-boot plan; marks the deployment "firstboot".
Result<model::FirstbootPlan> FirstbootPlan(App& app, const model::Deployment& d);
// True when sha is an installer of the deployment's build or a version of its driver pack.
bool blobAllowed(App& app, const model::Deployment& d, const std::string& sha);

}  // namespace olvenk::core
