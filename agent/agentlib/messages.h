// The agents' texts: screen pages, progress messages, log lines and errors ({} marks a value).
#pragma once

namespace olvenk::agentlib::msg {

// Library.
inline constexpr const char* kDownloadStatus = "download {}: {}";
// The values are filled by position, received bytes first and expected bytes second, as in
// "download incomplete: 1048576 of 4194304 bytes". Swapping them still formats without an error
// but tells the opposite.
inline constexpr const char* kDownloadIncomplete = "download incomplete: {} of {} bytes";
inline constexpr const char* kDownloadVerify = "download of {} failed verification (hash mismatch)";
// A resumed download is appended to the bytes already on disk, so a reply that starts at another
// offset would leave a gap or an overlap in the file.
inline constexpr const char* kDownloadWrongRange = "download {}: the server resumed at the wrong place ({})";
inline constexpr const char* kDownloadWrite = "write {}: {}";
// There is no {} here: the entry name is appended, so the closing space has to stay. An entry such
// as ..\..\x would otherwise be written above the destination folder.
inline constexpr const char* kZipEscapes = "zip entry escapes the destination: ";
inline constexpr const char* kZipOpen = "open {}: cannot read the file";
inline constexpr const char* kZipDamaged = "the zip archive is damaged";
inline constexpr const char* kZipNoDirectory = "not a zip archive (no central directory)";
inline constexpr const char* kZipEncrypted = "zip entry {} is encrypted";
// The method number comes first and the detail in brackets second, while kZipEncrypted begins with
// the entry.
inline constexpr const char* kZipMethod = "zip compression method {} is not supported ({})";
inline constexpr const char* kZipCreate = "create {}: cannot write the file";
inline constexpr const char* kZipChecksum = "zip entry {} is damaged (checksum or size mismatch)";
inline constexpr const char* kBadReply = "the server's reply was not understood: {}";
inline constexpr const char* kUnreadable = "read {}: {}";

// Screen.
inline constexpr const char* kBrand = "OLVENK";
// Serial and MAC are left-aligned and padded so that the columns stay in place. A 7-character
// serial gets 9 blanks, and a 17-character MAC gets 2. A longer value is not cut; it pushes the
// rest of the line to the right. The text ends its own line.
inline constexpr const char* kMachineLine = "  Serial {:<16} MAC {:<19} Memory {} GB   {}\n";

// WinPE agent: start.
inline constexpr const char* kStartingTitle = "Starting";
inline constexpr const char* kStartingText = "Reading configuration...";
inline constexpr const char* kNotStartedByUs = "this Windows PE was not started by OLVENK ({})";
inline constexpr const char* kWaitingNetwork = "Waiting for the network and ";
// The first value is the server's address, the second the reason. The adjacent literals are joined
// with nothing between them, so each piece must carry its own space at the break.
inline constexpr const char* kUnreachable =
    "could not reach the OLVENK server at {}: {}\nCheck that this machine is on the imaging network. If it is, its "
    "network adapter may be newer than the drivers inside this Windows ISO; import a newer Windows ISO.";
inline constexpr const char* kNotAccepted = "OLVENK did not accept this machine: {}\nRestart it to network boot again.";
inline constexpr const char* kLostContact = "lost contact with OLVENK: {}";

// WinPE agent: the session loop.
inline constexpr const char* kAttentionTitle = "OLVENK needs attention";
// It starts with a newline so that it can follow a reason directly. The words promise another
// check without a key press, so the screen showing them must keep asking the server.
inline constexpr const char* kAttentionTail = "\nFix it on the dashboard; this screen checks again automatically.";
inline constexpr const char* kQueuedTitle = "Queued";
inline constexpr const char* kWaitingTitle = "Waiting for a client and build";
// The letters C, R and S are spelled out in the text; a change to the keys that are accepted has
// to be made here and in kWaitingTextOwnBoot too.
inline constexpr const char* kWaitingText =
    "Assign this machine on the OLVENK dashboard, or type C and press Enter to choose here.\nType R to restart or S to "
    "shut down.";
// Started from the image's own boot manager (no menu before it): R boots the installed Windows.
inline constexpr const char* kWaitingTextOwnBoot =
    "Assign this machine on the OLVENK dashboard, or type C and press Enter to choose here.\nType R to restart into "
    "the installed Windows or S to shut down.";
inline constexpr const char* kCancelledTitle = "Cancelled";
inline constexpr const char* kCancelledText =
    "This deployment was cancelled on the dashboard.\nType R to restart or S to shut down.";
inline constexpr const char* kStatusTitle = "Status: ";
inline constexpr const char* kRestartingTitle = "Restarting into Windows";
inline constexpr const char* kApplied = "{} is applied. Setup and applications continue after the restart.";
inline constexpr const char* kDeployFailed = "deployment failed: {}";
inline constexpr const char* kStoppedTitle = "OLVENK stopped";
// Two newlines leave one blank line between the error above and this instruction.
inline constexpr const char* kStoppedTail =
    "\n\nType R and press Enter to restart this computer, or S to shut it down.";

// WinPE agent: choosing at the machine.
inline constexpr const char* kNoClientsTitle = "No clients with builds yet";
inline constexpr const char* kNoClientsText = "Create a client and a build in OLVENK first. Press Enter to go back.";
inline constexpr const char* kChooseClient = "Choose the client";
// The number is right-aligned to two places, so 7 and 12 line up on their last digit; from 100 on
// the names shift by one column.
inline constexpr const char* kChoiceLine = "    {:2}  {}\n";
// No newline at the end: the typed answer appears on the same line as the prompt.
inline constexpr const char* kChoicePrompt = "\n  Type a number and press Enter (or B to go back): ";
inline constexpr const char* kChooseBuild = "Choose the build for ";
inline constexpr const char* kNameTitle = "Computer name";
// The 15 is written out and does not follow kComputerNameMax, so the two have to be changed
// together. It is the length limit of a NetBIOS computer name.
inline constexpr const char* kNameText =
    "Press Enter to use the client's naming pattern, or type a name (15 characters max).";
inline constexpr const char* kNamePrompt = "  Name: ";
inline constexpr const char* kAssignFailedTitle = "Could not assign the build";
inline constexpr const char* kAssignFailedTail = "\nPress Enter to go back.";

// WinPE agent: the wipe question.
inline constexpr const char* kWipeTitle = "This disk already has Windows on it";
inline constexpr const char* kWipeDataTitle = "This disk is not empty";
inline constexpr const char* kWipeChoiceTitle = "More than one disk can take Windows";
// Six values. The fourth names what will be erased and the fifth stands on lines of its own. The
// sixth sits directly before "Type R", so it must be empty or end with its own newline, as
// kWipePickOther does; otherwise the two instructions run together.
inline constexpr const char* kWipeText =
    "Deploying {} / {} as {} will ERASE {}.\n\n{}\nType WIPE and press Enter to continue, or confirm on the OLVENK "
    "dashboard.\n{}Type R to restart without changing anything.";
inline constexpr const char* kWipePickOther = "Type a disk number and press Enter to erase that disk instead.\n";
// The mark "> " is as wide as the two blanks in kWipeDiskOther and kWipeDiskUnusable, which keeps
// the disk descriptions in one column.
inline constexpr const char* kWipeDiskChosen = "> {}\n";
inline constexpr const char* kWipeDiskOther = "  {}\n";
// The second value is a clause like the kReason texts, giving for example "(not used: it is a USB
// disk)".
inline constexpr const char* kWipeDiskUnusable = "  {} (not used: {})\n";

// WinPE agent: storage drivers.
inline constexpr const char* kStorageTitle = "Looking for disks";
inline constexpr const char* kStorageText = "Loading the storage drivers of {}...";
inline constexpr const char* kStorageDownloadFailed =
    "The driver pack could not be downloaded for its storage drivers: {}";
inline constexpr const char* kStorageUnpackFailed = "The driver pack could not be unpacked for its storage drivers: {}";
inline constexpr const char* kDrvloadFailed = "drvload {} exit {}: {}";
inline constexpr const char* kStorageMadeVisible = "Storage driver {} made {} visible";

// WinPE agent: the deploy steps.
inline constexpr const char* kDeployingTitle = "Deploying {}";
// The dots after the third value are added here, so a step such as kStepDisk is written without
// them and shows as "Prepare disk...". kStorageText already brings its own.
inline constexpr const char* kDeployingText = "{} / {}\n\n{}...";
inline constexpr const char* kStepIdentify = "Identify hardware";
inline constexpr const char* kStepDisk = "Prepare disk";
inline constexpr const char* kStepImage = "Download Windows image";
inline constexpr const char* kStepDrivers = "Add drivers";
inline constexpr const char* kStepConfigure = "Configure Windows";
inline constexpr const char* kStepSetup = "Windows setup";
inline constexpr const char* kIdentified = "Hardware identified";
inline constexpr const char* kNoDisk = "no internal disk large enough for Windows was found";
inline constexpr const char* kBuildDiskMissing = "the build names disk {}, but this machine has no such disk";
inline constexpr const char* kBuildDiskUnusable = "the build names disk {}, but {}";
// The kReason texts are clauses without a capital or full stop because they complete other
// sentences: "the build names disk 1, but it is removable" in kBuildDiskUnusable.
inline constexpr const char* kReasonPE = "it holds this Windows PE";
inline constexpr const char* kReasonUSB = "it is a USB disk";
inline constexpr const char* kReasonCard = "it is a memory card";
inline constexpr const char* kReasonVirtual = "it is a virtual disk";
inline constexpr const char* kReasonRemovable = "it is removable";
// Unlike the other reasons, this one has a value of its own and must be formatted before it is put
// into another text. With kMinDiskGB it reads "it is smaller than 30 GB".
inline constexpr const char* kReasonSmall = "it is smaller than {} GB";
// Five values, starting with the disk number. They are joined by commas, which is why
// kUnknownModel and the kHolds texts are lower-case fragments.
inline constexpr const char* kDiskLine = "disk {}: {}, {} GB, {}, {}";
inline constexpr const char* kHoldsWindows = "holds Windows";
// For two or more partitions; a single one takes kHoldsDataOne, which has no value to fill.
inline constexpr const char* kHoldsData = "holds data ({} partitions)";
inline constexpr const char* kHoldsDataOne = "holds data (1 partition)";
inline constexpr const char* kHoldsNothing = "empty";
inline constexpr const char* kUnknownModel = "unnamed disk";
inline constexpr const char* kNoFreeLetters = "no free drive letters for the new partitions";
inline constexpr const char* kCannotListDisks = "the disks of this machine could not be listed: {}";
inline constexpr const char* kPartitioning = "Partitioning disk {} ({})";
// The second value starts on a new line because tool output can span several lines.
inline constexpr const char* kPartitionFailed = "partitioning failed: {}\n{}";
inline constexpr const char* kNoWindowsPartition = "the new Windows partition is not available: {}";
inline constexpr const char* kDiskReady = "Disk ready";
inline constexpr const char* kDiskReadyWithDriver = "Disk ready. {}";
inline constexpr const char* kDownloadingMB = "Downloading Windows: {} of {} MB";
// The carriage return moves back to the start of the line, so each update overwrites the last one.
// The five blanks at the end cover what remains of a longer line. No newline follows, so the next
// ordinary output must begin with one.
inline constexpr const char* kDownloadingLine = "\r  Downloading Windows: {} MB     ";
inline constexpr const char* kImageDownloadFailed = "downloading the Windows image failed: {}";
inline constexpr const char* kApplyingEdition = "Applying edition {}";
inline constexpr const char* kApplying = "Applying Windows";
inline constexpr const char* kApplyingLine = "\r  Applying Windows: {}%   ";
// The same progress as kApplyingLine without the console control characters, for places that take
// plain text. The percent sign is literal in this {} syntax and is not doubled.
inline constexpr const char* kApplyingPercent = "Applying Windows: {}%";
inline constexpr const char* kApplyFailed = "applying Windows failed (DISM exit {}): {}\n{}";
inline constexpr const char* kWindowsApplied = "Windows applied";
inline constexpr const char* kNoDriverPack = "No driver pack for this model";
inline constexpr const char* kDownloadingDrivers = "\r  Downloading drivers: {} of {} MB     ";
inline constexpr const char* kExtracting = "Extracting {}";
// Failure here means that no files came out, not a bad exit code; the code is added as a detail
// and may well be 0.
inline constexpr const char* kExtractEmpty = "extracting the driver pack produced no files (exit {}): {}";
inline constexpr const char* kAddingDrivers = "Adding drivers to Windows";
inline constexpr const char* kAddDriversFailed = "DISM could not add drivers (exit {}): {}";
inline constexpr const char* kDriversNotAdded = "Driver pack could not be added: {}";
inline constexpr const char* kDriverPackFailed = "Driver pack failed: ";
inline constexpr const char* kDriversAdded = "Drivers added";
inline constexpr const char* kUnattendFailed = "writing unattend.xml failed: {}";
inline constexpr const char* kBcdbootFailed = "making the disk bootable failed (bcdboot exit {}): {}\n{}";
inline constexpr const char* kFirstbootDownloadFailed = "downloading the first-boot agent failed: {}";
// The doubled backslashes are C++ escapes and show as single ones.
inline constexpr const char* kRecoveryMissing =
    "This image has no Windows RE (Windows\\System32\\Recovery\\Winre.wim); the recovery partition stays empty";
inline constexpr const char* kRecoveryFailed = "Windows RE could not be set up: {}";
inline constexpr const char* kReagentcFailed = "reagentc exit {}: {}";
// Not fatal, because Windows setup runs SetupComplete.cmd at its end, which gives the service a
// second way to start.
inline constexpr const char* kPreRegisterFailed =
    "Could not pre-register the first-boot service (SetupComplete.cmd will start it): {}";
inline constexpr const char* kRegFailed = "reg {}: {}";
inline constexpr const char* kConfigured = "Windows configured";
inline constexpr const char* kRestartingSetup = "Restarting into Windows setup";
inline constexpr const char* kExitStatus = "exit status {}";

// First-boot agent.
inline constexpr const char* kServiceName = "OLVENKFirstBoot";
// The name people see in the services list. Commands to sc.exe address the service by kServiceName
// instead.
inline constexpr const char* kServiceDisplay = "OLVENK first-boot setup";
inline constexpr const char* kServiceDescription =
    "Finishes OLVENK deployment: installs applications and removes itself.";
inline constexpr const char* kUsage = "olvenk-firstboot is started by Windows setup. Commands: install, run";
// Ends in a colon without a space, unlike the other prefixes here, so whatever prints the reason
// must add the separator.
inline constexpr const char* kInstallFailed = "install failed:";
inline constexpr const char* kServiceNotCreated = "sc.exe create ended with exit code {}: {}";
inline constexpr const char* kNoDeployJSON = "no deploy.json: {}";
inline constexpr const char* kWaitingSetup = "waiting for Windows setup to finish";
inline constexpr const char* kWaitingServer = "waiting for OLVENK at {}";
// With kHealthEvery doubled up to kLongestPause, the pauses run 3, 6, 12, 24, 48, 96 and 192
// seconds, then stay at 300.
inline constexpr const char* kServerUnreachable = "server unreachable: {}; trying again until it answers";
inline constexpr const char* kServerBack = "OLVENK answered again after {} without contact ({})";
inline constexpr const char* kNoPlan = "could not get the plan: {}";
// The second value is the coming pause as text; in the form of DurationText, 90 seconds reads
// "1m30s".
inline constexpr const char* kNoPlanRetry = "could not get the plan: {}; trying again in {}";
inline constexpr const char* kTokenRefused =
    "OLVENK no longer accepts this machine ({}); removing the first-boot agent";
inline constexpr const char* kSetupFinished = "Windows setup finished";
inline constexpr const char* kSetupFinishedLog = "Windows setup finished; first-boot agent started";
inline constexpr const char* kDriverMSI = "Installing the Surface driver package";
// For msiexec, 0 is success and 3010 is success with a restart still needed, so a code other than
// 0 here need not mean failure.
inline constexpr const char* kDriverMSIExit = "driver MSI exit {}";
inline constexpr const char* kInstallingApps = "Installing applications";
inline constexpr const char* kInstallingApp = "Installing {} {} ({} of {})";
// Goes with the loop guard kMaxReboots: after 10 restarts the remaining requests are ignored and
// the plan goes on.
inline constexpr const char* kTooManyReboots = "too many reboots; continuing without restarting";
inline constexpr const char* kRestartingAfter = "Restarting after {}";
inline constexpr const char* kAppsFinished = "Applications finished";
inline constexpr const char* kApplyingSettings = "Applying settings";
inline constexpr const char* kSettingsApplied = "Settings applied";
inline constexpr const char* kRunningScript = "Running script: ";
inline constexpr const char* kScriptLog = "script {} exit {}: {}";
inline constexpr const char* kScriptFinished = "Script {} finished (exit {})";
inline constexpr const char* kScriptFailed = "Script {} failed (exit {}): {}";
inline constexpr const char* kAlreadyPresent = "Already present";
inline constexpr const char* kAppDownloadFailed = "Download failed: ";
// The unit is part of the text, so the value must be a count of minutes: kDefaultInstallTimeout
// gives "after 30 minutes".
inline constexpr const char* kTimedOutAfter = "Installer timed out after {} minutes";
// The installer's own end is not enough; the detection rule has the last word on whether the
// application is there.
inline constexpr const char* kNotDetected = "Installer finished but the detection rule did not find the application";
// The second value is one of the bracketed hints below, chosen by the code: 1618 gives "Installer
// exited with code 1618 (another installation was in progress)". An empty hint leaves just a blank
// at the end.
inline constexpr const char* kInstallerExit = "Installer exited with code {} {}";
inline constexpr const char* kExit1603 = "(fatal error during installation; see the install log)";
// Windows Installer runs one installation at a time, so this code points to a clash and not to a
// broken package.
inline constexpr const char* kExit1618 = "(another installation was in progress)";
inline constexpr const char* kExit1619 = "(installer package could not be opened)";
inline constexpr const char* kExit1638 = "(another version is already installed)";
// Fits both 3010 and 1641, the two codes RestartFor takes as a request for a restart.
inline constexpr const char* kExitRestart = "(restart required)";
// An archive that wraps everything in one folder fails this, since setup\install.ps1 is not at the
// top level.
inline constexpr const char* kZipNoInstaller = "the ZIP has no install.ps1 or install.cmd at its top level";
inline constexpr const char* kCannotStart = "could not start the installer: {}";
inline constexpr const char* kCannotWriteConfig = "could not write the installer's configuration: {}";
inline constexpr const char* kCannotWriteScript = "could not write the script: {}";
inline constexpr const char* kAppLog = "{} {}: {} exit {} {}";
inline constexpr const char* kConsumerAppsLog = "removed consumer apps: {}";
// Program, arguments, exit code and output. The arguments have a single place, so the list given
// to tweakCommand must be joined into one string first.
inline constexpr const char* kCommandLog = "{} {} -> {} {}";
inline constexpr const char* kCompleteFailed = "could not complete the deployment: {}";
inline constexpr const char* kCompleteRetry = "could not complete the deployment: {}; trying again in {}";
inline constexpr const char* kRestrictFailed = "could not protect {}: {}";
inline constexpr const char* kFinishedComment = "OLVENK deployment finished";
inline constexpr const char* kRestartComment = "OLVENK is restarting this computer to continue setup";
// The dot separates the build from its update revision, as in "(build 22631.3007)"; the two values
// before the bracket are free text.
inline constexpr const char* kWindowsBuild = "{} {} (build {}.{})";

}  // namespace olvenk::agentlib::msg
