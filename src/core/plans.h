// The plans the agents work from: the WinPE agent's session plan and choices, and the first-boot
// agent's plan; and which content blobs a deployment may download.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "model/build.h"
#include "model/deployment.h"

namespace olvenk::core {

class App;

struct AgentFileRef {
  std::string URL, FileName, SHA256, Extract;
  std::int64_t Size = 0;
};

struct WinPEPlan {
  std::string Status, Message, DeploymentID, ComputerName, ClientName, BuildName;
  std::optional<AgentFileRef> Image;
  std::int64_t EditionIndex = 0;
  std::int64_t DiskIndex = 0;
  bool ConfirmDisk = false;
  std::string Unattend;
  std::optional<AgentFileRef> Drivers, Firstboot;
  std::string Arch;
};
std::string WinPEPlanJSON(const WinPEPlan& p);

// The plan for the WinPE agent; an error means "report status error with this message".
Result<WinPEPlan> AgentSession(App& app, const model::Deployment& d);
// {"clients":[{"id","name","code","builds":[{"id","name"}]}]} for choosing at the machine.
std::string AgentChoicesJSON(App& app);
// Shared builds and the client's own, sorted by name.
std::vector<model::Build> BuildsForClient(App& app, const std::string& clientID);
// The first-boot plan as JSON; marks the deployment "firstboot".
Result<std::string> FirstbootPlanFor(App& app, const model::Deployment& d);
// True when sha is an installer of the deployment's build or a version of its driver pack.
bool blobAllowed(App& app, const model::Deployment& d, const std::string& sha);

}  // namespace olvenk::core
