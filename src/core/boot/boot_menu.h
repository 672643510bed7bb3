// The boot menu and Windows PE scripts of a machine, from its records.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "model/device.h"
#include "model/overview.h"

namespace olvenk::core {

class App;

using model::DeployBlocker;
// What keeps deployments from starting, in the order to mend it; empty when they can start:
// a ready Windows image (the default, else the first), wimboot in the boot folder and both
// agent programs in this build.
std::vector<DeployBlocker> DeployBlockers(App& app);

// Records the machine, then builds its menu (assignment, default, images, ISOs).
std::string BootMenuFor(App& app, const std::string& platform, const model::Hardware& hw);
// "<client> <build> as <name>", parts missing when unknown.
std::string assignmentLabel(App& app, const std::string& clientID, const std::string& buildID,
                            const std::string& computerName);
// The wimboot script: with setup false the agent, its start file and a fresh boot session's
// configuration are injected; with an image ID that image, otherwise the machine's.
Result<std::string> WinPEScriptFor(App& app, const std::string& mac, const std::string& imageID, bool setup);

}  // namespace olvenk::core
