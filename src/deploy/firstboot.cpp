// The pure parts of the first-boot plan.
#include "deploy/firstboot.h"

#include "base/strings.h"
#include "deploy/messages.h"

namespace olvenk::deploy {

// Turns records into the parts of a first-boot plan. FirstbootVars builds the map that
// PlanFirstbootApps and ExpandScripts take to fill placeholders in arguments, office XML and
// script bodies. Client variables are written last, so of two names equal after upper-casing the
// later one wins.
Vars FirstbootVars(std::string_view computerName, std::string_view serial, const model::Client* client,
                   const OpenSecret& open) {
  Vars vars{{"COMPUTERNAME", std::string(computerName)}, {"SERIAL", std::string(serial)}};
  if (!client) return vars;
  vars["CLIENT"] = client->Name;
  vars["CLIENTCODE"] = client->Code;
  for (const auto& v : client->Variables) {
    std::string value;
    if (!v.Secret) {
      value = v.Value;
    } else if (open) {
      // A failed open does not stop the plan: the variable stays defined, so its placeholder
      // becomes empty text.
      value = open(v.Value).value_or(std::string());
    }
    vars[ToUpper(v.Name)] = std::move(value);
  }
  return vars;
}

FirstbootApps PlanFirstbootApps(const Effective& eff, const AppIndex& apps, const Vars& vars) {
  FirstbootApps plan;
  for (const auto& id : eff.AppIDs) {
    auto it = apps.find(id);
    if (it == apps.end()) continue;
    const model::App& app = it->second;
    const model::AppVersion* v = VersionFor(eff.Build.Ring, app);
    if (!v) {
      plan.Results.push_back({app.ID, app.Name, "", msg::kSkipped, 0, msg::kNoInstaller, 0});
      continue;
    }
    // The application's own arguments replace the version's entirely; the two are never joined.
    const std::string& args = app.SilentArgs.empty() ? v->SilentArgs : app.SilentArgs;
    plan.Install.push_back({&app, v, ExpandVars(args, vars), ExpandVars(app.OfficeXML, vars)});
    plan.Results.push_back({app.ID, app.Name, v->Version, msg::kPending, 0, "", 0});
  }
  return plan;
}

std::vector<model::Script> ExpandScripts(const std::vector<model::Script>& scripts, const Vars& vars) {
  std::vector<model::Script> out = scripts;
  for (auto& s : out) s.Body = ExpandVars(s.Body, vars);
  return out;
}

const model::DriverVersion* FirstbootDriverMSI(const model::DriverPack& pack) {
  // A pack with only a pilot version gives nullptr, as PilotID is not consulted.
  if (pack.ExtractCmd != msg::kFirstbootMSI || pack.ProductionID.empty()) return nullptr;
  return pack.Version(pack.ProductionID);
}

}  // namespace olvenk::deploy
