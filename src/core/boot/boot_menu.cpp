// Boot menu and Windows PE scripts.
#include "core/boot/boot_menu.h"

#include <algorithm>

#include "base/strings.h"
#include "boot/ipxe/scripts.h"
#include "core/app.h"
#include "core/boot/boot_config.h"
#include "core/deployments/deployments.h"
#include "core/boot/device_housekeeping.h"
#include "core/images/images.h"
#include "core/boot/messages.h"

namespace olvenk::core {

// Builds the iPXE text a network-booting machine receives: first its menu, then the script that
// starts Windows PE. BootMenuFor records the machine and fills one ipxe::Menu from its deployment,
// its prestage, the images and the ISOs. WinPEScriptFor picks an image and, for an agent boot,
// issues a boot session. Both look for an active deployment before a prestage.
std::string assignmentLabel(App& app, const std::string& clientID, const std::string& buildID,
                            const std::string& computerName) {
  std::string label;
  if (auto b = app.Builds->Get(buildID)) label = b->Name;
  if (auto c = app.Clients->Get(clientID)) label = c->Name + " " + label;
  if (!computerName.empty()) label += " as " + computerName;
  // Trimming covers the missing parts: client "Acme", build "Office" and name "PC-7" give "Acme
  // Office as PC-7", a client alone leaves "Acme " and a name alone " as PC-7", each losing its
  // outer space.
  return std::string(TrimSpace(label));
}

std::vector<DeployBlocker> DeployBlockers(App& app) {
  std::vector<DeployBlocker> out;
  // The empty build ID asks for the image used when no build is chosen.
  if (!BootImage(app, "")) out.push_back({"image", msg::kNoReadyImage, msg::kNoReadyImageFix});
  if (!wimbootPresent(app)) out.push_back({"wimboot", msg::kNoWimboot, msg::kNoWimbootFix});
  if (!app.HasAgent("olvenk-agent.exe") || !app.HasAgent("olvenk-firstboot.exe")) {
    out.push_back({"agents", msg::kNoAgents, msg::kNoAgentsFix});
  }
  return out;
}

std::string BootMenuFor(App& app, const std::string& platform, const model::Hardware& hw) {
  model::Device d = TouchDevice(app, hw, Reporter::kBootMenu);
  if (d.FirstSeen == d.LastSeen) PruneDevices(app, false);  // a new device: keep the cap
  ipxe::Menu m;
  m.BaseURL = ServerURL(app);
  m.MAC = d.MAC;
  m.Serial = d.Serial;
  m.Title = MakerAndModel(d.Manufacturer, d.Model);
  m.Timeout = app.Settings().MenuTimeout;
  m.Platform = platform;
  auto blockers = DeployBlockers(app);
  // Derived from the same list as the reasons below, so a menu that cannot deploy has at least one
  // reason to show.
  m.CanDeploy = blockers.empty();
  // The console shows ASCII only: the menu writes the arrow of "Settings → Network boot" as ">".
  for (const auto& b : blockers) m.CannotDeploy.push_back(ReplaceAll(b.Reason + ": " + b.Fix, "\xE2\x86\x92", ">"));
  // A machine whose Windows is installed boots it unless a technician picks deploy; its menu
  // says so.
  if (auto active = activeDeployment(app, d); active && !active->BuildID.empty()) {
    m.Assignment = assignmentLabel(app, active->ClientID, active->BuildID, active->ComputerName);
    // An assigned machine waits 5 instead of the MenuTimeout setting.
    m.Timeout = 5;
    // The finished label is wrapped, as in "again (installed): Acme Office as PC-7", so this must
    // follow the assignment above.
    if (PastSetup(*active)) {
      m.Assignment = fmt::format(msg::kInstalledAssignment, m.Assignment);
      m.Default = "local";
    }
  } else if (auto pre = prestageFor(app, d)) {
    m.Assignment = assignmentLabel(app, pre->ClientID, pre->BuildID, pre->ComputerName);
    m.Timeout = 5;
  } else if (!d.LastDeploymentID.empty()) {
    // With nothing assigned, a last deployment that is done or past setup makes the local disk the
    // default; any other status leaves the default and the timeout alone.
    if (auto last = app.Deployments->Get(d.LastDeploymentID);
        last && (last->Status == model::DeploymentStatus::kDone || PastSetup(*last))) {
      m.Default = "local";
    }
  }
  for (const auto& im :
       app.Images->Find([](const model::Image& i) { return i.Status == model::ImageStatus::kReady; })) {
    m.Images.push_back({im.ID, im.Name});
  }
  for (const auto& iso : app.ISOs->Find([](const model::ISO& i) { return i.ShowInMenu; })) {
    m.ISOs.push_back({iso.ID, iso.Name, iso.FileName, iso.Kind});
  }
  // Names compare by byte, so "Zeta" comes before "alpha"; ISOs of equal name keep the order Find
  // returned.
  std::stable_sort(m.ISOs.begin(), m.ISOs.end(),
                   [](const ipxe::MenuISO& a, const ipxe::MenuISO& b) { return a.Name < b.Name; });
  return ipxe::MenuScript(m);
}

Result<std::string> WinPEScriptFor(App& app, const std::string& macText, const std::string& imageID, bool setup) {
  std::string mac = NormalizeMAC(macText);
  std::optional<model::Image> image;
  if (!imageID.empty()) {
    auto im = app.Images->Get(imageID);
    // An image asked for by ID is never replaced by another one: unknown or not ready ends here.
    if (!im || im->Status != model::ImageStatus::kReady) return Fail("that Windows image is not ready");
    image = *im;
  } else {
    std::string buildID;
    // Without a usable MAC, or without a record for it, buildID stays empty and BootImage chooses
    // as for a machine with no build.
    if (!mac.empty()) {
      if (auto d = app.Devices->First([&](const model::Device& x) { return x.MAC == mac; })) {
        if (auto active = activeDeployment(app, *d)) {
          buildID = active->BuildID;
        } else if (auto pre = prestageFor(app, *d)) {
          buildID = pre->BuildID;
        }
      }
    }
    image = BootImage(app, buildID);
    if (!image) return Fail("no Windows image has been imported yet");
  }
  const std::string path = "/boot/image/" + image->ID;
  bool bootmgr = ImageFile(app, *image, "bootmgr").has_value();
  std::vector<std::pair<std::string, std::string>> files;
  // With setup true no files are injected and no session is made, so a missing MAC is no obstacle
  // there.
  if (!setup) {
    // A boot session is bound to the card it is issued for; without one it could speak for any.
    if (mac.empty()) return Fail(msg::kNoMACForSession);
    std::string token = app.BootSessionTable().Create(mac, app.Now());
    // Each pair is the file's name and the server path it is fetched from; the token travels in
    // the query of olvenk.json.
    files = {{"olvenk-agent.exe", "/boot/agent/olvenk-agent.exe"},
             {"winpeshl.ini", "/boot/agent/winpeshl.ini"},
             {"olvenk.json", "/boot/agent/olvenk.json?s=" + token}};
  }
  return ipxe::WinPEScript(ServerURL(app), path, bootmgr, files);
}

}  // namespace olvenk::core
