// User-facing texts of the management routes for clients, builds, deployments, devices, the
// record page and the CSV export.
#pragma once

namespace olvenk::api::msg {

inline constexpr const char* kNotFound = "Not found";

// Clients and builds.
inline constexpr const char* kClientName = "Give the client a name";
inline constexpr const char* kBuildName = "Give the build a name";
inline constexpr const char* kNoSuchClient = "That client does not exist";
inline constexpr const char* kNoSuchParent = "The parent build does not exist";
inline constexpr const char* kParentOtherClient =
    "A build can only inherit from an MSP-wide build or a build of the same client";
inline constexpr const char* kParentLoop = "That parent would make the build inherit from itself";
inline constexpr const char* kNoSuchImage = "That Windows image does not exist";
inline constexpr const char* kClientImaging = "This client has machines imaging right now. Wait for them to finish.";
inline constexpr const char* kBuildHasChildren =
    "{} build(s) inherit from this one, including {}. Change their parent first.";
inline constexpr const char* kBuildImaging = "Machines are imaging with this build right now";
inline constexpr const char* kCopySuffix = " (copy)";
inline constexpr const char* kUnknownTimeZone =
    "{} is not a Windows time zone. Pick one from the list (the names tzutil /l prints).";

// Deployments.
inline constexpr const char* kCancelBeforeDelete = "Cancel the deployment before deleting it";
inline constexpr const char* kAssignedFromDashboard = "dashboard ({})";

// Audit actions.
inline constexpr const char* kAuditCreateClient = "create client";
inline constexpr const char* kAuditUpdateClient = "update client";
inline constexpr const char* kAuditDeleteClient = "delete client";
inline constexpr const char* kAuditCloneClient = "clone client";
inline constexpr const char* kAuditCreateBuild = "create build";
inline constexpr const char* kAuditUpdateBuild = "update build";
inline constexpr const char* kAuditDeleteBuild = "delete build";
inline constexpr const char* kAuditConfirmDisk = "confirm disk wipe";
inline constexpr const char* kAuditCancel = "cancel deployment";
inline constexpr const char* kAuditDismiss = "dismiss failed deployment";
inline constexpr const char* kAuditDeleteDeployment = "delete deployment record";

// The deployment record page.
inline constexpr const char* kRecordTitle = "{} deployment record";
inline constexpr const char* kDeployedWith = "deployed with OLVENK";
inline constexpr const char* kNoDriverPack = "None";
inline constexpr const char* kApplications = "Applications";
inline constexpr const char* kAppColumn = "Application";
inline constexpr const char* kResultColumn = "Version \xC2\xB7 result";
inline constexpr const char* kMissingDrivers = "Devices without drivers";
inline constexpr const char* kNoSecretsNote =
    "Passwords and BitLocker keys are not printed on this record. View them in OLVENK.";

// The CSV export.
inline constexpr const char* kCSVFileName = "attachment; filename=\"olvenk-deployments.csv\"";
inline constexpr const char* kCSVHeader =
    "Computer name,Client,Build,Status,Manufacturer,Model,Serial,MAC,Started,Finished,Apps installed,Apps "
    "failed,Message\n";

}  // namespace olvenk::api::msg
