// User-facing texts of the management routes for deployments, devices, the record page and the
// CSV export.
#pragma once

namespace olvenk::api::msg {

inline constexpr const char* kNotFound = "Not found";

// Deployments.
inline constexpr const char* kCancelBeforeDelete = "Cancel the deployment before deleting it";
// Takes one argument, the client's IP address, which assignDeployment fills in when it hands the
// text to the engine.
inline constexpr const char* kAssignedFromDashboard = "dashboard ({})";

// Audit actions.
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
// The two escaped bytes are the UTF-8 form of the middle dot, so the text does not depend on the
// encoding of the source file.
inline constexpr const char* kResultColumn = "Version \xC2\xB7 result";
inline constexpr const char* kMissingDrivers = "Devices without drivers";
inline constexpr const char* kNoSecretsNote =
    "Passwords and BitLocker keys are not printed on this record. View them in OLVENK.";

// The CSV export.
inline constexpr const char* kCSVFileName = "attachment; filename=\"olvenk-deployments.csv\"";
// Thirteen columns in a fixed order; a row must give its values in the same order. The adjacent
// literals join into one line, with "Apps failed" running across the break, and the newline at the
// end is part of the text.
inline constexpr const char* kCSVHeader =
    "Computer name,Client,Build,Status,Manufacturer,Model,Serial,MAC,Started,Finished,Apps installed,Apps "
    "failed,Message\n";

}  // namespace olvenk::api::msg
