// Building the public view of a deployment.
#include "core/deployments/public_deployment.h"

#include "base/strings.h"
#include "core/app.h"
#include "model/json.h"

namespace olvenk::core {

// Builds the dashboard's view in two steps: NamesFor looks up the client, build and driver pack by
// ID, and PublicDeploymentView merges those names with the record. A deleted record or an empty ID
// leaves its flag false and the name blank. The overloads taking App do both steps, while the
// others let a caller reuse or adjust the names first.
DeploymentNames NamesFor(App& app, const model::Deployment& d) {
  DeploymentNames n;
  if (!d.ClientID.empty()) {
    if (auto c = app.Clients->Get(d.ClientID)) {
      n.hasClient = true;
      n.clientName = c->Name;
      n.clientColor = c->Color;
      n.clientCode = c->Code;
    }
  }
  if (!d.BuildID.empty()) {
    if (auto b = app.Builds->Get(d.BuildID)) {
      n.hasBuild = true;
      n.buildName = b->Name;
    }
  }
  if (!d.DriverPackID.empty()) {
    if (auto p = app.Drivers->Get(d.DriverPackID)) {
      n.hasDriverPack = true;
      n.driverPackName = MakerAndModel(p->Manufacturer, p->Model);
    }
  }
  return n;
}

std::string PublicDeploymentJSON(App& app, const model::Deployment& d) {
  return PublicDeploymentJSON(d, NamesFor(app, d));
}

model::PublicDeployment PublicDeploymentView(App& app, const model::Deployment& d) {
  return PublicDeploymentView(d, NamesFor(app, d));
}

model::PublicDeployment PublicDeploymentView(const model::Deployment& d, const DeploymentNames& n) {
  model::PublicDeployment v;
  v.Record = d;
  // Tells whether each secret exists without opening it.
  v.HasAdminPassword = !d.AdminPassword.empty();
  v.HasBitLockerKey = !d.BitLockerKey.empty();
  if (n.hasClient) {
    v.ClientName = n.clientName;
    v.ClientColor = n.clientColor;
    v.ClientCode = n.clientCode;
  }
  if (n.hasBuild) v.BuildName = n.buildName;
  if (n.hasDriverPack) v.DriverPackName = n.driverPackName;
  // NamesFor leaves the warning empty, so it appears when the caller has set it on the names.
  v.Warning = n.warning;
  return v;
}

std::string PublicDeploymentJSON(const model::Deployment& d, const DeploymentNames& n) {
  return model::ToJSON(PublicDeploymentView(d, n));
}

}  // namespace olvenk::core
