// Building the agents' plans.
#include "core/deployments/plans.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "base/strings.h"
#include "content/digest.h"
#include "core/app.h"
#include "core/deployments/deployments.h"
#include "core/deployments/messages.h"
#include "core/deployments/public_deployment.h"
#include "deploy/driver_match.h"
#include "deploy/firstboot.h"
#include "deploy/password.h"
#include "deploy/unattend.h"
#include "model/json.h"
#include "platform/random.h"

namespace olvenk::core {
namespace {

// Turns a stored deployment into the work lists its agents follow: AgentSession for imaging in
// Windows PE, FirstbootPlan for applications, scripts and tweaks afterwards. Both resolve the
// build through EffectiveBuild and hand out files as references with path, digest and size, and
// blobAllowed decides which blobs a deployment may fetch. The parts are linked by the deployment
// record: AgentSession stores the generated password and the driver pack ID there, and
// FirstbootPlan and blobAllowed read the pack ID back. A sealed value that openOrEmpty cannot open
// counts as empty.
std::string openOrEmpty(App& app, const std::string& sealed) {
  auto v = app.Secrets.Open(sealed);
  return v ? *v : std::string();
}

deploy::RandomFill kernelRandom() {
  return [](std::span<std::uint8_t> b) { return platform::RandomBytes(b); };
}

// The first-boot agent as the program carries it: its digest is computed once per process.
model::AgentFileRef firstbootRef(App& app) {
  static std::mutex mu;
  // The key is the address and length of the carried bytes, so a digest holds as long as those
  // bytes stay unchanged in place.
  static std::map<std::pair<const std::uint8_t*, std::size_t>, std::string> digests;
  model::AgentFileRef ref{"/boot/agent/olvenk-firstboot.exe", "olvenk-firstboot.exe", "", 0, ""};
  const CarriedFile* f = app.Agent(ref.FileName);
  // Without a carried agent the reference keeps size 0 and an empty digest.
  if (!f || f->data.empty()) return ref;
  ref.Size = static_cast<std::int64_t>(f->data.size());
  std::lock_guard lk(mu);
  auto [it, added] = digests.try_emplace({f->data.data(), f->data.size()});
  // Hashing happens under the lock, so a second request waits for the finished digest instead of
  // seeing the empty string that try_emplace put in.
  if (added)
    it->second = content::SHA256Hex(std::string_view(reinterpret_cast<const char*>(f->data.data()), f->data.size()));
  ref.SHA256 = it->second;
  return ref;
}

// Accepts both separators: "images\win/install.wim" gives "install.wim", and a path without one
// comes back whole.
std::string lastElement(const std::string& p) {
  auto i = p.find_last_of("/\\");
  return i == std::string::npos ? p : p.substr(i + 1);
}

}  // namespace

// Finished, waiting and queued deployments return early with status, message, ID and disk index,
// and the rest of the plan at its defaults. Errors cover records that went missing, an image not
// ready, and a password or answer file that could not be made.
Result<WinPEPlan> AgentSession(App& app, const model::Deployment& d) {
  WinPEPlan p;
  p.Status = model::Text(d.Status);
  p.Message = d.Message;
  p.DeploymentID = d.ID;
  p.DiskIndex = d.DiskIndex;
  if (d.Status == model::DeploymentStatus::kDone || d.Status == model::DeploymentStatus::kFailed ||
      d.Status == model::DeploymentStatus::kCancelled)
    return p;
  if (d.Status == model::DeploymentStatus::kWaiting) {
    p.Message = msg::kWaitingAtMachine;
    return p;
  }
  auto settings = app.Settings();
  // Holds back deployments in kReady alone, so a machine already running gets its full plan when
  // it asks again. A limit of 0 or less means no limit; with a limit of 3, the machine waits while
  // 3 are running and goes on when 2 are.
  if (settings.MaxConcurrent > 0 && d.Status == model::DeploymentStatus::kReady) {
    auto running =
        app.Deployments->Find([](const model::Deployment& x) { return x.Status == model::DeploymentStatus::kRunning; })
            .size();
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
  if (!image || image->Status != model::ImageStatus::kReady) return Fail(msg::kImageNotReadyPlan);

  p.Status = "ready";
  p.ComputerName = d.ComputerName;
  p.ClientName = client->Name;
  p.BuildName = build->Name;
  p.Image = model::AgentFileRef{"/api/agent/image", lastElement(image->InstallFile), image->InstallSHA256,
                                image->InstallSize, ""};
  // An index of 0 becomes 1, the first image in a WIM file.
  p.EditionIndex = std::max<std::int64_t>(eff->Build.EditionIndex, 1);
  // Stays null when the image lists no edition of that index; then the architecture is amd64, no
  // display language is set and the driver system comes from the settings.
  const model::Edition* edition = nullptr;
  for (const auto& e : image->Editions) {
    if (e.Index == p.EditionIndex) edition = &e;
  }
  p.Arch = edition && edition->Arch == "arm64" ? "arm64" : "amd64";
  p.ConfirmDisk = !d.DiskConfirmed;
  if (PastSetup(d)) {
    // A Windows PE started on a machine whose Windows is installed erases it only when the wipe
    // is confirmed at the machine, whatever was confirmed for the first run.
    p.ConfirmDisk = true;
  } else if (d.DiskConfirmed) {
    p.ConfirmedDisk = d.ConfirmedDisk;
  }

  std::string password;
  // Password order: the client's fixed one unless it randomizes, then the one the deployment
  // already keeps, then a new one. Reusing the kept one makes repeated plans agree with what
  // RevealSecret shows.
  if (!client->RandomizeAdmin) password = openOrEmpty(app, client->LocalAdminPassword);
  if (password.empty()) {
    if (!d.AdminPassword.empty()) {
      password = openOrEmpty(app, d.AdminPassword);
    } else {
      auto gen = deploy::GeneratePassword(16, kernelRandom());
      if (!gen) return std::unexpected(gen.error());
      password = *gen;
      std::string sealed = app.Secrets.Seal(password);
      // A password the deployment does not keep could never be shown to the technician: the plan
      // waits until it is stored.
      auto kept = app.Deployments->Update(d.ID, [&](model::Deployment& x) -> Status {
        // A concurrent plan may have stored one already: keep the first.
        if (x.AdminPassword.empty()) x.AdminPassword = sealed;
        else password = openOrEmpty(app, x.AdminPassword);
        return {};
      });
      if (!kept) return std::unexpected(kept.error());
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

  if (eff->Build.Drivers != "none") {
    std::string osKey = settings.DriverOS;
    // Windows 10 builds such as 10.0.19045 match; 10.0.22631 of Windows 11 does not and keeps the
    // configured key.
    if (edition && edition->Build.starts_with("10.0.1")) osKey = "win10";
    auto packs = app.Drivers->All();
    if (const auto* pack = deploy::MatchDriverPack(osKey, packs, d.Hardware)) {
      std::string vid = pack->ProductionID;
      // Pilot builds take the pack's pilot version when there is one; an ID with no version behind
      // it leaves the plan without drivers.
      if (model::IsText(eff->Build.Ring, model::Ring::kPilot) && !pack->PilotID.empty()) vid = pack->PilotID;
      if (const auto* v = pack->Version(vid)) {
        p.Drivers =
            model::AgentFileRef{"/api/agent/blob/" + v->SHA256, v->FileName, v->SHA256, v->Size, pack->ExtractCmd};
        std::string packID = pack->ID;
        // blobAllowed admits the pack's files, and FirstbootPlan finds its MSI, through this
        // stored ID.
        IgnoreError(app.Deployments->Update(d.ID,
                                            [&](model::Deployment& x) -> Status {
                                              x.DriverPackID = packID;
                                              return {};
                                            }),
                    "the plan carries the pack; the deployment's link to it is counted at the end only");
      }
    }
  }
  p.Firstboot = firstbootRef(app);
  return p;
}

// An empty clientID yields the shared builds alone. Builds of equal name keep the order Find
// returned them in.
std::vector<model::Build> BuildsForClient(App& app, const std::string& clientID) {
  auto builds = app.Builds->Find([&](const model::Build& b) { return b.ClientID.empty() || b.ClientID == clientID; });
  std::stable_sort(builds.begin(), builds.end(),
                   [](const model::Build& a, const model::Build& b) { return a.Name < b.Name; });
  return builds;
}

// Archived clients and clients with no build are left out. A shared build counts for each client,
// so a single one is enough to list every client that is not archived.
model::AgentChoices AgentChoices(App& app) {
  model::AgentChoices out;
  for (const auto& c : app.Clients->Find([](const model::Client& c) { return !c.Archived; })) {
    auto builds = BuildsForClient(app, c.ID);
    if (builds.empty()) continue;
    model::ChoiceClient entry{c.ID, c.Name, c.Code, {}};
    for (const auto& b : builds) entry.Builds.push_back({b.ID, b.Name});
    out.Clients.push_back(std::move(entry));
  }
  return out;
}

Result<model::FirstbootPlan> FirstbootPlan(App& app, const model::Deployment& d) {
  auto build = app.Builds->Get(d.BuildID);
  if (!build) return Fail(msg::kBuildDeleted);
  auto eff = EffectiveBuild(app, *build);
  if (!eff) return std::unexpected(eff.error());
  auto client = app.Clients->Get(d.ClientID);
  // A deleted client does not stop the first boot: the variables are then built from a null
  // client.
  auto vars = deploy::FirstbootVars(d.ComputerName, d.Hardware.Serial, client ? &*client : nullptr,
                                    [&](std::string_view s) { return app.Secrets.Open(s); });
  deploy::AppIndex apps;
  for (auto& a : app.Apps->All()) apps.emplace(a.ID, std::move(a));
  auto planned = deploy::PlanFirstbootApps(*eff, apps, vars);

  model::FirstbootPlan plan;
  plan.DeploymentID = d.ID;
  plan.ComputerName = d.ComputerName;
  for (const auto& item : planned.Install) {
    const auto& a = *item.App;
    const auto& v = *item.Version;
    model::FirstbootApp fa;
    fa.ID = a.ID;
    fa.Name = a.Name;
    fa.Version = v.Version;
    fa.File = {"/api/agent/blob/" + v.SHA256, v.FileName, v.SHA256, v.Size, ""};
    fa.Type = a.InstallerType;
    fa.Args = item.Args;
    fa.SuccessCodes = a.SuccessCodes;
    fa.Reboot = a.Reboot;
    fa.Detection = a.Detection;
    fa.TimeoutMinutes = a.TimeoutMinutes;
    fa.OfficeXML = item.OfficeXML;
    plan.Apps.push_back(std::move(fa));
  }
  plan.Scripts = deploy::ExpandScripts(eff->Scripts, vars);
  plan.Tweaks = eff->Tweaks;
  plan.Finish = eff->Build.Finish;
  if (!d.DriverPackID.empty()) {
    if (auto pack = app.Drivers->Get(d.DriverPackID)) {
      if (const auto* v = deploy::FirstbootDriverMSI(*pack)) {
        plan.DriverMSI = model::AgentFileRef{"/api/agent/blob/" + v->SHA256, v->FileName, v->SHA256, v->Size, ""};
      }
    }
  }

  auto updated = app.Deployments->Update(d.ID, [&](model::Deployment& x) -> Status {
    // A repeated request keeps the application results already recorded rather than starting the
    // list over.
    if (x.Apps.empty()) x.Apps = planned.Results;
    x.Status = model::DeploymentStatus::kFirstboot;
    x.Updated = app.Now();
    return {};
  });
  // The plan goes out even when the update failed; the event needs the stored record.
  if (updated) app.Events->Publish(model::EventKind::kDeployment, d.ID, PublicDeploymentJSON(app, *updated));
  return plan;
}

// Walks all versions of the pack and of the build's applications, not just the current ones, so a
// plan made before a version switch can still fetch its files. A build that is gone or cannot be
// resolved admits nothing beyond the driver pack.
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
