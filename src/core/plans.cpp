// Building the agents' plans.
#include "core/plans.h"

#include <algorithm>

#include "base/strings.h"
#include "core/app.h"
#include "core/deployments.h"
#include "core/messages.h"
#include "core/public_deployment.h"
#include "deploy/driver_match.h"
#include "deploy/firstboot.h"
#include "deploy/password.h"
#include "deploy/unattend.h"
#include "model/json.h"
#include "model/json_writer.h"
#include "platform/random.h"

namespace olvenk::core {
namespace {

// Turns a deployment record into the JSON its agents work from. AgentSession builds the Windows PE
// plan as a struct, returning early while the machine must wait or is finished, and WinPEPlanJSON
// serialises it. FirstbootPlanFor resolves the build again, writes its JSON directly and then
// stores the new status. The driver pack ID that AgentSession stores is what FirstbootPlanFor and
// blobAllowed later read to find the pack. File references go through writeRef, which leaves out
// an empty hash or extract command but writes the size even when it is 0.
void writeRef(model::JsonWriter& w, const AgentFileRef& r) {
  w.BeginObject();
  w.Key("url");
  w.String(r.URL);
  w.Key("fileName");
  w.String(r.FileName);
  if (!r.SHA256.empty()) {
    w.Key("sha256");
    w.String(r.SHA256);
  }
  w.Key("size");
  w.Int(r.Size);
  if (!r.Extract.empty()) {
    w.Key("extract");
    w.String(r.Extract);
  }
  w.EndObject();
}

// A secret that fails to open comes back as an empty string, the same as one that opens to
// nothing, so callers test only for empty.
std::string openOrEmpty(App& app, const std::string& sealed) {
  auto v = app.Secrets.Open(sealed);
  return v ? *v : std::string();
}

deploy::RandomFill kernelRandom() {
  return [](std::span<std::uint8_t> b) { return platform::RandomBytes(b); };
}

// Cuts after the last slash or backslash, so both path styles work: "a\b/install.wim" gives
// "install.wim". A name without a separator comes back whole.
std::string lastElement(const std::string& p) {
  auto i = p.find_last_of("/\\");
  return i == std::string::npos ? p : p.substr(i + 1);
}

}  // namespace

// Status, message, deployment ID and the two disk fields are written for every plan; the rest
// appear only when set, so a waiting or finished plan stays short.
std::string WinPEPlanJSON(const WinPEPlan& p) {
  std::string out;
  model::JsonWriter w(out);
  // Skips key and value together, since a key without a value would break the JSON.
  auto optStr = [&](const char* k, const std::string& v) {
    if (v.empty()) return;
    w.Key(k);
    w.String(v);
  };
  w.BeginObject();
  w.Key("status");
  w.String(p.Status);
  w.Key("message");
  w.String(p.Message);
  w.Key("deploymentId");
  w.String(p.DeploymentID);
  optStr("computerName", p.ComputerName);
  optStr("clientName", p.ClientName);
  optStr("buildName", p.BuildName);
  if (p.Image) {
    w.Key("image");
    writeRef(w, *p.Image);
  }
  // 0 is the struct's default and stays in plans that returned early; a ready plan carries at
  // least 1.
  if (p.EditionIndex != 0) {
    w.Key("editionIndex");
    w.Int(p.EditionIndex);
  }
  w.Key("diskIndex");
  w.Int(p.DiskIndex);
  w.Key("confirmDisk");
  w.Bool(p.ConfirmDisk);
  optStr("unattend", p.Unattend);
  if (p.Drivers) {
    w.Key("drivers");
    writeRef(w, *p.Drivers);
  }
  if (p.Firstboot) {
    w.Key("firstboot");
    writeRef(w, *p.Firstboot);
  }
  optStr("arch", p.Arch);
  w.EndObject();
  return out;
}

// The gates run in order: finished, waiting, slot limit, then the records the plan needs. New
// facts, a generated password and the matched driver pack, are stored through Update and not in d,
// which stays the caller's snapshot.
Result<WinPEPlan> AgentSession(App& app, const model::Deployment& d) {
  WinPEPlan p;
  p.Status = d.Status;
  p.Message = d.Message;
  p.DeploymentID = d.ID;
  p.DiskIndex = d.DiskIndex;
  // Final states return before any lookup, so a client or build deleted later does not turn a
  // finished deployment into an error.
  if (d.Status == "done" || d.Status == "failed" || d.Status == "cancelled") return p;
  if (d.Status == "waiting") {
    p.Message = msg::kWaitingAtMachine;
    return p;
  }
  auto settings = app.Settings();
  // A limit of 0 or less means no limit. Only a "ready" deployment is held back, so one already
  // "running" can ask again. With a limit of 3, three running give "queued" and two let this one
  // through. "queued" exists only in the plan: the stored status stays "ready", and the next
  // request counts again.
  if (settings.MaxConcurrent > 0 && d.Status == "ready") {
    auto running = app.Deployments->Find([](const model::Deployment& x) { return x.Status == "running"; }).size();
    if (static_cast<std::int64_t>(running) >= settings.MaxConcurrent) {
      p.Status = "queued";
      p.Message = fmt::format(msg::kQueuedForSlot, running);
      return p;
    }
  }
  auto client = app.Clients->Get(d.ClientID);
  if (!client) return Fail(msg::kClientDeleted);
  auto build = app.Builds->Get(d.BuildID);
  if (!build) return Fail(msg::kBuildDeleted);
  auto eff = EffectiveBuild(app, *build);
  if (!eff) return std::unexpected(eff.error());
  auto image = app.Images->Get(eff->Build.ImageID);
  if (!image || image->Status != "ready") return Fail(msg::kImageNotReadyPlan);

  p.Status = "ready";
  p.ComputerName = d.ComputerName;
  p.ClientName = client->Name;
  // The name shown is that of the chosen build, while image, edition and drivers come from the
  // effective one.
  p.BuildName = build->Name;
  p.Image = AgentFileRef{"/api/agent/image", lastElement(image->InstallFile), "", "", image->InstallSize};
  // An edition index of 0 or below becomes 1, which also makes WinPEPlanJSON write it.
  p.EditionIndex = std::max<std::int64_t>(eff->Build.EditionIndex, 1);
  // Points into image, which must stay alive as long as it is used. It stays null when no edition
  // has the index; the architecture is then "amd64" and no UI language is set.
  const model::Edition* edition = nullptr;
  for (const auto& e : image->Editions) {
    if (e.Index == p.EditionIndex) edition = &e;
  }
  p.Arch = edition && edition->Arch == "arm64" ? "arm64" : "amd64";
  p.ConfirmDisk = !d.DiskConfirmed;

  std::string password;
  // The client's own password wins unless it asks for random ones. Otherwise the deployment's
  // stored password is reused, and a new one is generated only when none is stored, so that
  // repeated requests put the same password in the answer file.
  if (!client->RandomizeAdmin) password = openOrEmpty(app, client->LocalAdminPassword);
  if (password.empty()) {
    if (!d.AdminPassword.empty()) {
      password = openOrEmpty(app, d.AdminPassword);
    } else {
      auto gen = deploy::GeneratePassword(16, kernelRandom());
      if (!gen) return std::unexpected(gen.error());
      password = *gen;
      // Sealed before the update, so the plain text does not enter the record. If another request
      // stored its password first, the lambda replaces this one with it, and the answer file built
      // below still matches the record.
      std::string sealed = app.Secrets.Seal(password);
      (void)app.Deployments->Update(d.ID, [&](model::Deployment& x) -> Status {
        // A concurrent plan may have stored one already: keep the first.
        if (x.AdminPassword.empty()) x.AdminPassword = sealed;
        else password = openOrEmpty(app, x.AdminPassword);
        return {};
      });
    }
  }
  deploy::UnattendInput in;
  in.ComputerName = d.ComputerName;
  in.Organization = client->Organization.empty() ? client->Name : client->Organization;
  in.TimeZone = client->TimeZone;
  in.Locale = client->Locale;
  in.Keyboard = client->Keyboard;
  // Setup can show only a language the image holds: the edition's own, not the customer's locale.
  if (edition) in.UILanguage = edition->Language;
  in.ProductKey = openOrEmpty(app, client->ProductKey);
  in.AdminUser = client->LocalAdmin;
  in.AdminPassword = password;
  in.JoinType = client->JoinType;
  in.Workgroup = client->Workgroup;
  in.Domain = client->Domain;
  in.DomainOU = client->DomainOU;
  in.DomainUser = client->DomainUser;
  in.DomainPassword = openOrEmpty(app, client->DomainPassword);
  in.Arch = p.Arch;
  auto xml = deploy::Unattend(in);
  if (!xml) return std::unexpected(xml.error());
  p.Unattend = *xml;

  // Finding no pack or no version is not an error: the plan simply goes out without drivers.
  if (eff->Build.Drivers != "none") {
    std::string osKey = settings.DriverOS;
    // The edition's build overrides the configured key: "10.0.19045" starts with "10.0.1" and
    // selects "win10", while "10.0.22631" keeps the setting.
    if (edition && edition->Build.starts_with("10.0.1")) osKey = "win10";
    auto packs = app.Drivers->All();
    if (const auto* pack = deploy::MatchDriverPack(osKey, packs, d.Hardware)) {
      std::string vid = pack->ProductionID;
      // A pilot build falls back to the production version when the pack names no pilot.
      if (eff->Build.Ring == "pilot" && !pack->PilotID.empty()) vid = pack->PilotID;
      if (const auto* v = pack->Version(vid)) {
        p.Drivers = AgentFileRef{"/api/agent/blob/" + v->SHA256, v->FileName, v->SHA256, pack->ExtractCmd, v->Size};
        std::string packID = pack->ID;
        (void)app.Deployments->Update(d.ID, [&](model::Deployment& x) -> Status {
          x.DriverPackID = packID;
          return {};
        });
      }
    }
  }
  // A fixed path and not a content blob, so it carries no hash and its size is sent as 0.
  p.Firstboot = AgentFileRef{"/boot/agent/olvenk-firstboot.exe", "olvenk-firstboot.exe", "", "", 0};
  return p;
}

// The stable sort keeps builds of the same name in the order Find gave them. Names compare by
// character value, so "Zeta" comes before "alpha".
std::vector<model::Build> BuildsForClient(App& app, const std::string& clientID) {
  auto builds = app.Builds->Find([&](const model::Build& b) { return b.ClientID.empty() || b.ClientID == clientID; });
  std::stable_sort(builds.begin(), builds.end(), [](const model::Build& a, const model::Build& b) { return a.Name < b.Name; });
  return builds;
}

std::string AgentChoicesJSON(App& app) {
  std::string out;
  model::JsonWriter w(out);
  w.BeginObject();
  w.Key("clients");
  w.BeginArray();
  for (const auto& c : app.Clients->Find([](const model::Client& c) { return !c.Archived; })) {
    auto builds = BuildsForClient(app, c.ID);
    // A client without builds is left out, since nothing could be chosen for it.
    if (builds.empty()) continue;
    w.BeginObject();
    w.Key("id");
    w.String(c.ID);
    w.Key("name");
    w.String(c.Name);
    w.Key("code");
    w.String(c.Code);
    w.Key("builds");
    w.BeginArray();
    for (const auto& b : builds) {
      w.BeginObject();
      w.Key("id");
      w.String(b.ID);
      w.Key("name");
      w.String(b.Name);
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return out;
}

// The record is updated only after the whole JSON is built, so an error return leaves the
// deployment as it was.
Result<std::string> FirstbootPlanFor(App& app, const model::Deployment& d) {
  auto build = app.Builds->Get(d.BuildID);
  if (!build) return Fail(msg::kBuildDeleted);
  auto eff = EffectiveBuild(app, *build);
  if (!eff) return std::unexpected(eff.error());
  auto client = app.Clients->Get(d.ClientID);
  // Unlike in AgentSession, a deleted client does not fail the plan; the variables are then built
  // from a null client.
  auto vars = deploy::FirstbootVars(d.ComputerName, d.Hardware.Serial, client ? &*client : nullptr,
                                    [&](std::string_view s) { return app.Secrets.Open(s); });
  deploy::AppIndex apps;
  for (auto& a : app.Apps->All()) apps.emplace(a.ID, std::move(a));
  auto planned = deploy::PlanFirstbootApps(*eff, apps, vars);
  auto scripts = deploy::ExpandScripts(eff->Scripts, vars);

  std::string out;
  model::JsonWriter w(out);
  w.BeginObject();
  w.Key("deploymentId");
  w.String(d.ID);
  w.Key("computerName");
  w.String(d.ComputerName);
  w.Key("apps");
  // An empty list is written as null and not as [], here and for successCodes and scripts, so the
  // reader must accept both forms.
  if (planned.Install.empty()) {
    w.Null();
  } else {
    w.BeginArray();
    for (const auto& item : planned.Install) {
      const auto& a = *item.App;
      const auto& v = *item.Version;
      w.BeginObject();
      w.Key("id");
      w.String(a.ID);
      w.Key("name");
      w.String(a.Name);
      w.Key("version");
      w.String(v.Version);
      w.Key("file");
      writeRef(w, {"/api/agent/blob/" + v.SHA256, v.FileName, v.SHA256, "", v.Size});
      w.Key("type");
      w.String(a.InstallerType);
      w.Key("args");
      w.String(item.Args);
      w.Key("successCodes");
      if (a.SuccessCodes.empty()) {
        w.Null();
      } else {
        w.BeginArray();
        for (auto c : a.SuccessCodes) w.Int(c);
        w.EndArray();
      }
      w.Key("reboot");
      w.String(a.Reboot);
      w.Key("detection");
      // ToJSON already returns JSON text; String would quote it a second time.
      w.Raw(model::ToJSON(a.Detection));
      w.Key("timeoutMinutes");
      w.Int(a.TimeoutMinutes);
      if (!item.OfficeXML.empty()) {
        w.Key("officeXml");
        w.String(item.OfficeXML);
      }
      w.EndObject();
    }
    w.EndArray();
  }
  w.Key("scripts");
  if (scripts.empty()) {
    w.Null();
  } else {
    w.BeginArray();
    for (const auto& s : scripts) w.Raw(model::ToJSON(s));
    w.EndArray();
  }
  w.Key("tweaks");
  w.Raw(model::ToJSON(eff->Tweaks));
  w.Key("finish");
  w.String(eff->Build.Finish);
  // The key is left out when no pack was recorded, the pack is gone or it has no MSI for first
  // boot.
  if (!d.DriverPackID.empty()) {
    if (auto pack = app.Drivers->Get(d.DriverPackID)) {
      if (const auto* v = deploy::FirstbootDriverMSI(*pack)) {
        w.Key("driverMsi");
        writeRef(w, {"/api/agent/blob/" + v->SHA256, v->FileName, v->SHA256, "", v->Size});
      }
    }
  }
  w.EndObject();

  auto updated = app.Deployments->Update(d.ID, [&](model::Deployment& x) -> Status {
    // Results are filled in only once, so a repeated request does not wipe the progress already
    // recorded for the apps.
    if (x.Apps.empty()) x.Apps = planned.Results;
    x.Status = "firstboot";
    x.Updated = app.Now();
    return {};
  });
  // Published from the stored record and not from d, so listeners see the new status.
  if (updated) app.Events->Publish("deployment", d.ID, PublicDeploymentJSON(app, *updated));
  return out;
}

// Every version of the pack or app counts, not only the planned one, so a version switched between
// plan and download is still served. The pack is checked first and needs no build; without a
// usable build, only its files are allowed.
bool blobAllowed(App& app, const model::Deployment& d, const std::string& sha) {
  if (!d.DriverPackID.empty()) {
    if (auto pack = app.Drivers->Get(d.DriverPackID)) {
      for (const auto& v : pack->Versions) {
        if (v.SHA256 == sha) return true;
      }
    }
  }
  auto build = app.Builds->Get(d.BuildID);
  if (!build) return false;
  auto eff = EffectiveBuild(app, *build);
  if (!eff) return false;
  for (const auto& id : eff->AppIDs) {
    if (auto a = app.Apps->Get(id)) {
      for (const auto& v : a->Versions) {
        if (v.SHA256 == sha) return true;
      }
    }
  }
  return false;
}

}  // namespace olvenk::core
