// The public view of a deployment: what the dashboard, events and notifications show (never the
// disk index, token digest or sealed secrets).
#pragma once

#include <string>

#include "model/deployment.h"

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
// The view as a JSON object with its keys in byte order.
std::string PublicDeploymentJSON(App& app, const model::Deployment& d);
std::string PublicDeploymentJSON(const model::Deployment& d, const DeploymentNames& names);

}  // namespace olvenk::core
