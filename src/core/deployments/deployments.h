// The life of a deployment: devices and check-ins, assignment, progress, completion, cancel and
// retry, and the per-deployment log.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "deploy/resolve.h"
#include "model/deployment.h"
#include "model/device.h"
#include "model/prestage.h"

namespace olvenk::core {

class App;

// "00:1a:2b:3c:4d:5e" from colon, hyphen, dotted or bare forms; "" when it is no MAC.
std::string NormalizeMAC(std::string_view mac);
// The serial trimmed and cut to 64 bytes, or "" for placeholder values such as
// "To Be Filled By O.E.M.", "Default string" or a row of zeros.
std::string CleanSerial(std::string_view serial);
// Copies the non-blank values of report over target.
void merge(model::Hardware& target, const model::Hardware& report);

// Who reports a machine. The WinPE agent reads the full SMBIOS strings; the boot menu has only
// what iPXE sends, so once an agent has checked the device in, the menu no longer replaces its
// serial, UUID, manufacturer or model (it still fills them when blank, and updates MAC and IP).
enum class Reporter { kAgent, kBootMenu };
// Finds the device by serial, then by MAC, and merges the report, or records a new device.
model::Device TouchDevice(App& app, const model::Hardware& report, Reporter by = Reporter::kAgent);
// The device's active deployment from the network card it reported last (device.MAC): the first
// active deployment of the device, in store order, whose MAC is that card's or unknown. Another
// card's check-in never reaches a deployment through this.
std::optional<model::Deployment> activeDeployment(App& app, const model::Device& device);
std::optional<model::Prestage> prestageFor(App& app, const model::Device& device);

// True once Windows is on the disk: the deployment is in "firstboot", or its "setup" step or a
// later one has been reported. A check-in then never restarts it and its menu boots the disk.
bool PastSetup(const model::Deployment& d);

// The disk a confirmation names, checked against the machine's reported disks: the disk with
// that number must be there, usable, and be the same disk (its serial number, or its exact size
// when it reported none). Returns the confirmation as the report describes the disk.
Result<model::ConfirmedDisk> CheckConfirmedDisk(const model::Hardware& hw, const model::ConfirmedDisk& named);

// The effective recipe of a build along its parent chain.
Result<deploy::Effective> EffectiveBuild(App& app, const model::Build& build);

struct HelloResult {
  model::Deployment deployment;
  std::string token;  // the agent's new bearer token
};
// The WinPE agent's check-in with a boot session token and its hardware report. Without a token
// (the agent inside an image's copy of boot.wim) the report's MAC and IP must be vouched for by
// the Secure Boot evidence; a refusal names both and is logged.
Result<HelloResult> AgentHello(App& app, const std::string& bootToken, model::Hardware report);
// The deployment an agent token speaks for (its token, or the restart token of a Windows PE
// that checked in after setup).
Result<model::Deployment> AgentAuth(App& app, const std::string& token);
// True when token is the deployment's restart token rather than its own.
bool IsRestartToken(const model::Deployment& d, const std::string& token);
// The Windows PE holding the restart token starts to act: the run begins again from the first
// step ("ready"), and the restart token becomes the deployment's only token, so the first-boot
// agent of the erased Windows loses access. A deployment no longer active is left as it is.
Result<model::Deployment> TakeOverRun(App& app, const std::string& id);
Result<model::Deployment> AssignDeployment(App& app, const std::string& id, const std::string& clientID,
                                           const std::string& buildID, const std::string& computerName,
                                           const std::string& assignedBy);
// The dashboard's confirmation that the named disk may be erased (in any status); refused with
// CheckConfirmedDisk's message when the machine's report does not show that disk.
Result<model::Deployment> ConfirmDisk(App& app, const std::string& id, const model::ConfirmedDisk& disk);
// The technician's confirmation at the machine, for the disk the agent shows (when it names one).
Result<model::Deployment> ConfirmDiskAtMachine(App& app, const std::string& id,
                                               const std::optional<model::ConfirmedDisk>& disk);
Result<model::Deployment> CancelDeployment(App& app, const std::string& id);
// The technician at a machine that nothing was assigned to restarts it into its installed
// Windows: the "waiting" deployment ends as "cancelled", so that nothing on the network boot path
// keeps answering the machine for it, and its agent token stops working. Any other status is
// refused with "This machine has a build assigned now".
Result<model::Deployment> AgentLeave(App& app, const std::string& id);
// A finished deployment, or an active one whose Windows is already installed (PastSetup), is set
// to image the machine again at its next network boot; any other active one is refused.
Result<model::Deployment> RetryDeployment(App& app, const std::string& id);
// Takes a failed run off the bench (Dismissed = now); refused for any other status.
Result<model::Deployment> DismissDeployment(App& app, const std::string& id);

struct ProgressReport {
  std::string step, state;
  std::optional<std::int64_t> progress;
  std::string message, status;
  std::vector<std::string> log;
};
Result<model::Deployment> AgentProgress(App& app, const model::Deployment& d, const ProgressReport& r);
Status AgentAppResult(App& app, const model::Deployment& d, const model::AppResult& result);

struct CompletionReport {
  bool success = false;
  std::string message, bitlockerKey, windowsBuild;
  std::vector<std::string> missingDrivers;
};
Result<model::Deployment> AgentComplete(App& app, const model::Deployment& d, const CompletionReport& r);

void appendLog(App& app, const std::string& id, std::string_view text);
Result<std::string> DeploymentLog(App& app, const std::string& id);

}  // namespace olvenk::core
