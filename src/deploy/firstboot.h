// The pure parts of the first-boot plan: variables, the applications to install with their
// arguments, the result entries, expanded scripts and the driver package installed as an MSI.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "deploy/expand_vars.h"
#include "deploy/resolve.h"
#include "model/client.h"
#include "model/deployment.h"
#include "model/driver.h"

namespace olvenk::deploy {

// Opens a sealed secret value.
using OpenSecret = std::function<Result<std::string>(std::string_view sealed)>;

// The variables of a deployment: COMPUTERNAME and SERIAL; with a client also CLIENT (its name),
// CLIENTCODE and each client variable under its name upper-cased, replacing a built-in one of
// the same name. A secret variable's value is opened with open; one that cannot be opened (or
// no open given) is empty.
Vars FirstbootVars(std::string_view computerName, std::string_view serial, const model::Client* client,
                   const OpenSecret& open);

// One application of the plan. App and Version point into the AppIndex given to
// PlanFirstbootApps and live as long as it.
struct FirstbootItem {
  const model::App* App = nullptr;
  const model::AppVersion* Version = nullptr;
  std::string Args;       // the app's silent arguments, else the version's; variables expanded
  std::string OfficeXML;  // variables expanded
};

struct FirstbootApps {
  std::vector<FirstbootItem> Install;     // in install order
  std::vector<model::AppResult> Results;  // one per existing application, in the same order
};

// For each application of eff in install order that exists in apps: with a version for the
// build's ring (VersionFor) an item to install and a "pending" result with the version text;
// without one no item and a "skipped" result with "No installer has been uploaded or
// downloaded yet".
FirstbootApps PlanFirstbootApps(const Effective& eff, const AppIndex& apps, const Vars& vars);

// The scripts with their bodies expanded.
std::vector<model::Script> ExpandScripts(const std::vector<model::Script>& scripts, const Vars& vars);

// The production version of a pack whose extract command is "firstboot-msi" (the first-boot
// agent installs it, whatever the build's ring), or nullptr. A pointer into pack.
const model::DriverVersion* FirstbootDriverMSI(const model::DriverPack& pack);

}  // namespace olvenk::deploy
