// User-facing texts of the core's deployments area.
#pragma once

namespace olvenk::core::msg {

// Gives the deployments code one place for the sentences shown to technicians and sent to agents,
// all as compile-time C strings. Texts with {} are format patterns: the caller fills the
// placeholders in order, so a change to their number or order must be made at the call too.
// AgentSession and FirstbootPlan return some of them as errors or plan messages, and the pre-stage
// and batch code returns others as refusals.
inline constexpr const char* kBootSessionExpired = "boot session expired";

inline constexpr const char* kMissingToken = "missing token";

inline constexpr const char* kUnknownToken = "unknown or expired token";

inline constexpr const char* kRestarted = "Restarted from the beginning after the machine rebooted into OLVENK";

inline constexpr const char* kWaiting = "Waiting for a client and build";

inline constexpr const char* kPastAssignment = "This machine is already past the point where its build can change";

// Returned for an empty client ID and for an ID with no record alike, by both the pre-stage and
// the batch checks.
inline constexpr const char* kPickClient = "Pick a client";

inline constexpr const char* kPickBuild = "Pick a build";

// A build with an empty ClientID is shared by all clients and does not lead here; the refusal
// needs two different owners.
inline constexpr const char* kOtherClientsBuild = "That build belongs to a different client";

inline constexpr const char* kNoImage = "Build {} has no Windows image selected";

inline constexpr const char* kImageNotReady = "The Windows image for build {} is not ready";

inline constexpr const char* kReadyToDeploy = "Ready to deploy";

inline constexpr const char* kCancelled = "Cancelled from the dashboard";

inline constexpr const char* kAlreadyFinished = "This deployment is already finished";

inline constexpr const char* kStillRunning = "This deployment is still running";

inline constexpr const char* kReadyToRetry = "Ready to retry. Network boot the machine.";

inline constexpr const char* kBadQueryTime = "{} {} is not a date and time like 2026-03-01T00:00:00+01:00";

inline constexpr const char* kOnlyFailedDismissed = "Only a failed deployment can be taken off the bench";

inline constexpr const char* kLogStepFailed = "{} failed: {}";

inline constexpr const char* kNoLongerActive = "deployment is no longer active";

inline constexpr const char* kFinished = "Finished";

inline constexpr const char* kFinishedWithFailures = "Finished with {} application(s) failed";

inline constexpr const char* kMachineFailure = "The machine reported a failure";

// Check-ins that may not take a deployment over.
inline constexpr const char* kLogHelloOtherMAC =
    "check-in refused from {}: the boot session was issued for MAC {}, the agent reported {}";

inline constexpr const char* kLogSameSerial =
    "Checked in with the serial number of an active deployment from another network card (MAC {}): waiting "
    "for a technician to decide";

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

inline constexpr const char* kLogNoBootEvidence =
    "check-in without a boot token refused: MAC {} at {} was not handed the boot manager with Windows PE sent "
    "to that address in the last {} hours";

inline constexpr const char* kLogVouchedCheckIn =
    "Checked in without a boot token, from the image's own boot manager (Secure Boot path)";

// Disk confirmations that name the disk.
inline constexpr const char* kPickDisk = "Pick the disk that may be erased";

inline constexpr const char* kDiskNotReported = "This machine reported no disk {}";

inline constexpr const char* kDiskChanged =
    "Disk {} of this machine is not the disk you picked any more. Check its disks and confirm again.";

inline constexpr const char* kDiskUnusable = "Windows cannot go on disk {}: {}";

inline constexpr const char* kLogDiskConfirmed = "Disk wipe confirmed from the dashboard";

inline constexpr const char* kLogDiskConfirmedAtMachine = "Disk wipe confirmed at the machine";

inline constexpr const char* kLogDiskWithdrawn =
    "The disk confirmed for erasing ({}) is not in this machine as it was: the wipe must be confirmed again";

inline constexpr const char* kWaitingAtMachine =
    "Waiting for a client and build. Pick them here or on the OLVENK dashboard.";

// The number is the count of running deployments, not the configured limit: with a limit of 4 and
// 5 running it reads "(5 machines are imaging)".
inline constexpr const char* kQueuedForSlot = "Waiting for a free slot ({} machines are imaging)";

// Ends AgentSession with an error; FirstbootPlan goes on without the client instead.
inline constexpr const char* kClientDeleted = "the assigned client was deleted";

inline constexpr const char* kBuildDeleted = "the assigned build was deleted";

// Covers a missing image record as well as one whose status is not ready.
inline constexpr const char* kImageNotReadyPlan = "the build's Windows image is not ready";

// Judged after cleaning, so a serial that cleans to nothing counts as not entered.
inline constexpr const char* kSerialOrMAC = "Enter a serial number or MAC address";

// Filled with the quoted text as typed, because the normalised MAC is empty at that point.
inline constexpr const char* kNotAMAC =
    "{} is not a valid MAC address. Write it as six pairs of hex digits, like 00:1a:2b:3c:4d:5e.";

// A pre-stage list line that changed an existing pre-stage: line, machine, before, after.
inline constexpr const char* kPrestageChanged = "line {}: {} changed from {} to {}";

// Takes the place of an empty assignment label in kPrestageChanged.
inline constexpr const char* kNoAssignment = "no build";

// CreateBatch uses this one text for a missing build, an unknown one and another client's build,
// where a pre-stage has a separate text for the last.
inline constexpr const char* kPickBuildForClient = "Pick a build for this client";

// The range is also written as numbers in CreateBatch; the two must change together.
inline constexpr const char* kBatchCount = "Enter how many machines are in the batch (1 to 1000)";

}  // namespace olvenk::core::msg
