// User-facing texts of the application core.
#pragma once

namespace olvenk::core::msg {

// Holds the wording that the core shows to users or writes to its log, as plain constants without
// logic. Texts with {} are fmt patterns: callers pass their values by position, so reordering or
// adding braces means changing the callers too. Some texts begin in lower case because they
// continue a sentence or a log line, and a few end in a colon and a space so that a cause can
// follow. hintFor and SameSerialWarnings are two of the readers.
inline constexpr const char* kJobInterrupted = "Interrupted by a server restart. Start it again.";
inline constexpr const char* kImportInterrupted =
    "Import was interrupted by a server restart. Delete this image and import it again.";

// The record store's flushes: the log lines of a failure episode, the health check's message and
// the error of a stop whose last flush failed.
inline constexpr const char* kRecordsNotSaved = "records cannot be saved: {}; changes are refused until they can";
// Closes the episode that kRecordsNotSaved opens. It takes no value, since there is no cause left
// to name.
inline constexpr const char* kRecordsSavedAgain = "records are saved again";
// Ends in a colon and a space so that the cause can be appended directly.
inline constexpr const char* kHealthCannotSave = "Records cannot be saved: ";
inline constexpr const char* kStopNotSaved = "records were not saved at stop";

}  // namespace olvenk::core::msg

namespace olvenk::core::msg {

// hintFor returns this for the key "dhcp" when the address is in use. Port 67 is where DHCP
// servers listen, and the number is fixed in the text.
inline constexpr const char* kHintDHCPInUse =
    "Another DHCP or PXE server on this computer is using port 67. Stop Windows DHCP Server/WDS/dnsmasq on this "
    "host, or set Network boot to ProxyDHCP and keep the other server off this machine.";
// Shared by the keys "http" and "https", which is why it says "this port" and gives no number.
inline constexpr const char* kHintHTTPInUse =
    "Another web server (IIS, Apache, nginx) is using this port. Stop it or change the OLVENK port in config.json.";
// Given for the key "tftp". Port 69 is the standard TFTP port, and turning TFTP off is offered
// because machines that boot over HTTP do not need it.
inline constexpr const char* kHintTFTPInUse =
    "Another TFTP server is using port 69 on this computer. Stop it, or turn off TFTP in Settings if you only boot "
    "with HTTP.";
// Given for the key "proxydhcp". Port 4011 is the one PXE clients use to ask a boot server apart
// from DHCP.
inline constexpr const char* kHintProxyInUse =
    "Another PXE server (often WDS) is using port 4011 on this computer. Stop or remove it.";
// Unlike the port hints, hintFor returns this for any key once the failure is a denied permission.
// CAP_NET_BIND_SERVICE is the Linux capability that allows binding ports below 1024 without root.
inline constexpr const char* kHintPermission =
    "OLVENK needs administrator/root rights (or CAP_NET_BIND_SERVICE on Linux) to use ports below 1024. Run it as "
    "the installed service.";

inline constexpr const char* kQueueFull = "Too many jobs are waiting. Try again in a few minutes.";
inline constexpr const char* kUnknownJobType = "unknown job type {}";
// Takes the number of hours without contact. With 6 it reads "No contact from the machine for 6
// hours."
inline constexpr const char* kStaleDeployment =
    "No contact from the machine for {} hours. Check it at the bench, then retry.";
inline constexpr const char* kTestNotification = "OLVENK test notification. If you can read this, notifications work.";

}  // namespace olvenk::core::msg

namespace olvenk::core::msg {

inline constexpr const char* kBootSessionExpired = "boot session expired";
inline constexpr const char* kMissingToken = "missing token";
inline constexpr const char* kUnknownToken = "unknown or expired token";
inline constexpr const char* kRestarted = "Restarted from the beginning after the machine rebooted into OLVENK";
inline constexpr const char* kWaiting = "Waiting for a client and build";
inline constexpr const char* kPastAssignment = "This machine is already past the point where its build can change";
inline constexpr const char* kPickClient = "Pick a client";
inline constexpr const char* kPickBuild = "Pick a build";
inline constexpr const char* kOtherClientsBuild = "That build belongs to a different client";
inline constexpr const char* kNoImage = "Build {} has no Windows image selected";
inline constexpr const char* kImageNotReady = "The Windows image for build {} is not ready";
inline constexpr const char* kReadyToDeploy = "Ready to deploy";

// What keeps automatic deployments from starting (boot menu and bench), with the fix.
inline constexpr const char* kNoReadyImage = "no Windows image is ready";
// The fix is a text of its own because a deploy blocker carries its reason and its fix in separate
// fields, as OverviewJSON writes them.
inline constexpr const char* kNoReadyImageFix = "import a Windows ISO under Images and ISOs";
inline constexpr const char* kNoWimboot = "wimboot is missing";
// The escapes are the UTF-8 bytes of a right arrow, so the text does not depend on the encoding
// the compiler assumes for the source. The space after the last one must stay, because a hex
// escape takes in every hex digit that follows it.
inline constexpr const char* kNoWimbootFix = "upload it under Settings \xE2\x86\x92 Network boot";
inline constexpr const char* kNoAgents = "this build carries no Windows agents";
inline constexpr const char* kNoAgentsFix = "install an official OLVENK release, or build with the build script";
inline constexpr const char* kCancelled = "Cancelled from the dashboard";
inline constexpr const char* kAlreadyFinished = "This deployment is already finished";
inline constexpr const char* kStillRunning = "This deployment is still running";
inline constexpr const char* kReadyToRetry = "Ready to retry. Network boot the machine.";
// Takes the name of the parameter and then the value that was given. The sample shows the full
// form, with seconds and an offset from UTC.
inline constexpr const char* kBadQueryTime = "{} {} is not a date and time like 2026-03-01T00:00:00+01:00";
// Log line: the DHCP client port cannot be read (the cause).
inline constexpr const char* kWatchFailed =
    "dhcp: other servers' replies cannot be read: {}; other servers are noticed only through their clients' requests";
// The check of other DHCP and PXE servers on the bench network.
inline constexpr const char* kOtherServersName = "Other DHCP/PXE servers";
inline constexpr const char* kNoOtherServers = "No other DHCP or PXE server seen";
inline constexpr const char* kOtherServersOff = "Network boot is off";
// Ends in a colon and a space so that clauses such as kOtherBootFile, kOtherPXE or kOtherDHCP can
// follow.
inline constexpr const char* kOtherServers = "Another DHCP/PXE server answers on this network: ";
inline constexpr const char* kOtherBootFile = "{} offers boot file {}";
inline constexpr const char* kOtherPXE = "{} answers PXE clients";
inline constexpr const char* kOtherDHCP = "{} hands out addresses";
// Advice for full DHCP mode, where two servers handing out addresses conflict. ProxyDHCP is
// offered because it adds only boot information and leaves the addresses to the other server.
inline constexpr const char* kOtherServersFixFull =
    "Turn off the other DHCP server on the bench network (often the router's), or set Network boot to ProxyDHCP to "
    "work beside it";
// Advice for ProxyDHCP mode. Another DHCP server is expected there, so only its boot offer has to
// go.
inline constexpr const char* kOtherServersFixProxy =
    "Turn off network boot on the other server (WDS, a router's boot option) or keep it off the bench network: "
    "machines may start its boot file instead of OLVENK";
inline constexpr const char* kOnlyFailedDismissed = "Only a failed deployment can be taken off the bench";
inline constexpr const char* kLogStepFailed = "{} failed: {}";
inline constexpr const char* kNoLongerActive = "deployment is no longer active";
inline constexpr const char* kFinished = "Finished";
// Takes the number of applications that failed. The "(s)" lets one text serve any count.
inline constexpr const char* kFinishedWithFailures = "Finished with {} application(s) failed";
inline constexpr const char* kMachineFailure = "The machine reported a failure";

// Check-ins that may not take a deployment over.
inline constexpr const char* kLogHelloOtherMAC =
    "check-in refused from {}: the boot session was issued for MAC {}, the agent reported {}";
// SameSerialWarnings fills in the other deployment's computer name, or its MAC address when it has
// no name yet.
inline constexpr const char* kSameSerial = "Same serial as {}, from another network card";
// The value is a MAC address. The serial number alone does not let the newcomer take over the
// active deployment, so it waits for a person to decide.
inline constexpr const char* kLogSameSerial =
    "Checked in with the serial number of an active deployment from another network card (MAC {}): waiting "
    "for a technician to decide";
// Covers a machine that still boots from the network after its installation. Without the
// confirmation at the machine, such a boot could wipe the finished Windows again.
inline constexpr const char* kLogGuardedCheckIn =
    "Machine checked in again after Windows was installed: it keeps booting from its disk, and is imaged again "
    "only when the wipe is confirmed at the machine";
inline constexpr const char* kLogTakenOver = "Windows PE took the deployment over to image the machine again";
// A machine left at the machine before anything was assigned.
inline constexpr const char* kLeftAtMachine = "Restarted into its installed Windows at the machine";
inline constexpr const char* kNotWaiting = "This machine has a build assigned now";
// Check-ins without a boot token (from an image's copy of boot.wim).
inline constexpr const char* kNoBootEvidence =
    "OLVENK did not network-boot this machine (MAC {} at {}) in the last {} hours";
// Takes the MAC address, the network address and the hours in the same order as kNoBootEvidence,
// so the reply and the log line can share their arguments. With the four hours of
// kSecureBootEvidenceLife it ends in "in the last 4 hours".
inline constexpr const char* kLogNoBootEvidence =
    "check-in without a boot token refused: MAC {} at {} was not handed the boot manager with Windows PE sent "
    "to that address in the last {} hours";
inline constexpr const char* kLogVouchedCheckIn =
    "Checked in without a boot token, from the image's own boot manager (Secure Boot path)";
inline constexpr const char* kNoMACForSession = "OLVENK could not read this machine's network address.";
// The menu's deploy line of a machine whose Windows is installed; it boots its disk by default.
inline constexpr const char* kInstalledAssignment = "again (installed): {}";

// Disk confirmations that name the disk.
inline constexpr const char* kPickDisk = "Pick the disk that may be erased";
inline constexpr const char* kDiskNotReported = "This machine reported no disk {}";
// A disk number alone does not identify a disk, since another one can turn up under the same
// number. This text is for a number that still exists but no longer means the picked disk.
inline constexpr const char* kDiskChanged =
    "Disk {} of this machine is not the disk you picked any more. Check its disks and confirm again.";
// Takes the disk number and then the reason it cannot be used.
inline constexpr const char* kDiskUnusable = "Windows cannot go on disk {}: {}";
inline constexpr const char* kLogDiskConfirmed = "Disk wipe confirmed from the dashboard";
inline constexpr const char* kLogDiskConfirmedAtMachine = "Disk wipe confirmed at the machine";
// The value describes the disk that had been confirmed. The earlier consent does not carry over to
// a changed disk.
inline constexpr const char* kLogDiskWithdrawn =
    "The disk confirmed for erasing ({}) is not in this machine as it was: the wipe must be confirmed again";

}  // namespace olvenk::core::msg

namespace olvenk::core::msg {

// Worded for the machine's own screen, hence "here". kWaiting is the shorter text without that
// advice.
inline constexpr const char* kWaitingAtMachine = "Waiting for a client and build. Pick them here or on the OLVENK dashboard.";
// The value is how many machines are imaging now, not how many are waiting.
inline constexpr const char* kQueuedForSlot = "Waiting for a free slot ({} machines are imaging)";
// This text and the next two are clauses without a capital or a full stop, so they can stand
// inside a longer message.
inline constexpr const char* kClientDeleted = "the assigned client was deleted";
inline constexpr const char* kBuildDeleted = "the assigned build was deleted";
inline constexpr const char* kImageNotReadyPlan = "the build's Windows image is not ready";

}  // namespace olvenk::core::msg

namespace olvenk::core::msg {

inline constexpr const char* kSerialOrMAC = "Enter a serial number or MAC address";
inline constexpr const char* kNotAMAC =
    "{} is not a valid MAC address. Write it as six pairs of hex digits, like 00:1a:2b:3c:4d:5e.";
// A pre-stage list line that changed an existing pre-stage: line, machine, before, after.
inline constexpr const char* kPrestageChanged = "line {}: {} changed from {} to {}";
inline constexpr const char* kNoAssignment = "no build";
inline constexpr const char* kPickBuildForClient = "Pick a build for this client";
// The range is written out in the text, so it has to be changed together with the check that
// enforces it.
inline constexpr const char* kBatchCount = "Enter how many machines are in the batch (1 to 1000)";

}  // namespace olvenk::core::msg

namespace olvenk::core::msg {

inline constexpr const char* kOnlyISO = "Only .iso files can be added to the ISO library";
inline constexpr const char* kISOExists = "{} is already in the ISO library";
inline constexpr const char* kCheckingInstallImage = "Checking the install image";
// Takes the name of the build that still refers to the image, so the user knows what to change
// before trying again.
inline constexpr const char* kImageInUse = "Build {} uses this image. Choose another image for it first.";

// TFTP names of the Secure Boot path that cannot be served (the image named, or "default"; the
// image's name; the file).
inline constexpr const char* kNoSecureBootImage = "no ready Windows image {} for the Secure Boot path";
inline constexpr const char* kNoSecureBootWim = "the Windows PE of image {} that starts the agent is not ready yet";
inline constexpr const char* kNotABootFile = "{} is not a boot file of the image";
// Log line: a machine (its MAC) was answered once because a technician asked for it.
inline constexpr const char* kLogNextBootUsed = "network boot next time used by {}";

}  // namespace olvenk::core::msg

namespace olvenk::core::msg {

// The image's copy of boot.wim that starts the agent by itself.
inline constexpr const char* kAddingAgentToBootWIM = "Adding the OLVENK agent to a copy of boot.wim";
inline constexpr const char* kAgentBootWIMJob = "Add the OLVENK agent to boot.wim of {}";
inline constexpr const char* kNoWinPEAgent = "this server was built without the Windows agents";
// Describes a passing state: the copy is still being written, so the machine only has to be booted
// again. kNoWinPEAgent is the lasting case, which waiting does not cure.
inline constexpr const char* kAgentBootWIMPending =
    "the copy of boot.wim with the OLVENK agent for image {} is being written; network boot the machine again in a "
    "minute";
// Takes four values in order: the image, the file written, its size and a further image value. The
// size must already be in megabytes, because the text adds the unit.
inline constexpr const char* kLogAgentBootWIMWritten = "image {}: wrote {} with the OLVENK agent ({} MB, image {})";
inline constexpr const char* kLogAgentBootWIMFailed = "image {}: the copy of boot.wim with the OLVENK agent failed: {}";

}  // namespace olvenk::core::msg
