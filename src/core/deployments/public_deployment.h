// The public view of a deployment: what the dashboard, events and notifications show (never the
// disk index, token digests or sealed secrets).
#pragma once

#include <string>

#include "model/deployment.h"
#include "model/views.h"

namespace olvenk::core {

class App;

struct DeploymentNames {
  std::string clientName, clientColor, clientCode, buildName, driverPackName;
  bool hasClient = false, hasBuild = false, hasDriverPack = false;
  // What a technician must decide about the deployment ("warning", left out when empty).
  std::string warning;
};

// The names of the records a deployment refers to, when they exist.
DeploymentNames NamesFor(App& app, const model::Deployment& d);
// The view with the names of the records it refers to, and the same encoded as JSON (the payload
// of events and notifications).
model::PublicDeployment PublicDeploymentView(const model::Deployment& d, const DeploymentNames& names);
model::PublicDeployment PublicDeploymentView(App& app, const model::Deployment& d);
std::string PublicDeploymentJSON(App& app, const model::Deployment& d);
std::string PublicDeploymentJSON(const model::Deployment& d, const DeploymentNames& names);

}  // namespace olvenk::core
