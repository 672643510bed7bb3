// Building the public view of a deployment.
#include "core/public_deployment.h"

#include "core/app.h"
#include "model/json.h"
#include "model/json_writer.h"

namespace olvenk::core {

// Builds the JSON view of a deployment in two steps: NamesFor looks up the client, build and
// driver pack, and the PublicDeploymentJSON overload that takes names writes the object without
// touching the stores. A record that no longer exists leaves its flag false, so its name keys are
// omitted while the ID is still written. NamesFor leaves the warning empty; a caller that wants
// one sets it and calls that overload itself.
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
      n.driverPackName = p->Manufacturer + " " + p->Model;
    }
  }
  return n;
}

std::string PublicDeploymentJSON(App& app, const model::Deployment& d) {
  return PublicDeploymentJSON(d, NamesFor(app, d));
}

std::string PublicDeploymentJSON(const model::Deployment& d, const DeploymentNames& n) {
  std::string out;
  model::JsonWriter w(out);
  // Writes null for an empty list. Strings are quoted, while other elements are serialised by
  // ToJSON and inserted raw. The decay is needed because i is a const reference, which would not
  // compare equal to std::string.
  auto list = [&](const char* key, const auto& items) {
    w.Key(key);
    if (items.empty()) {
      w.Null();
      return;
    }
    w.BeginArray();
    for (const auto& i : items) {
      if constexpr (std::is_same_v<std::decay_t<decltype(i)>, std::string>) {
        w.String(i);
      } else {
        w.Raw(model::ToJSON(i));
      }
    }
    w.EndArray();
  };
  auto str = [&](const char* key, const std::string& v) {
    w.Key(key);
    w.String(v);
  };
  auto time = [&](const char* key, const Time& t) {
    w.Key(key);
    w.Time(t);
  };
  // Keys come out in the order of these calls, so a new one must go at its place in byte order:
  // "clientCode", "clientColor", "clientId", "clientName".
  w.BeginObject();
  list("apps", d.Apps);
  str("assignedBy", d.AssignedBy);
  str("batchId", d.BatchID);
  str("buildId", d.BuildID);
  if (n.hasBuild) str("buildName", n.buildName);
  if (n.hasClient) {
    str("clientCode", n.clientCode);
    str("clientColor", n.clientColor);
  }
  str("clientId", d.ClientID);
  if (n.hasClient) str("clientName", n.clientName);
  str("computerName", d.ComputerName);
  if (d.ConfirmedDisk) {
    w.Key("confirmedDisk");
    w.Raw(model::ToJSON(*d.ConfirmedDisk));
  }
  time("created", d.Created);
  str("deviceId", d.DeviceID);
  w.Key("diskConfirmed");
  w.Bool(d.DiskConfirmed);
  str("driverPackId", d.DriverPackID);
  if (n.hasDriverPack) str("driverPackName", n.driverPackName);
  time("finished", d.Finished);
  w.Key("hardware");
  w.Raw(model::ToJSON(d.Hardware));
  // Only whether the secret exists is shown, not its sealed text; the same holds for the BitLocker
  // key.
  w.Key("hasAdminPassword");
  w.Bool(!d.AdminPassword.empty());
  w.Key("hasBitLockerKey");
  w.Bool(!d.BitLockerKey.empty());
  str("id", d.ID);
  str("message", d.Message);
  list("missingDrivers", d.MissingDrivers);
  w.Key("progress");
  w.Int(d.Progress);
  time("started", d.Started);
  str("status", d.Status);
  str("stepKey", d.StepKey);
  list("steps", d.Steps);
  time("updated", d.Updated);
  if (!n.warning.empty()) str("warning", n.warning);
  str("windowsBuild", d.WindowsBuild);
  w.EndObject();
  return out;
}

}  // namespace olvenk::core
