// Texts of the settings and system routes: refusals and audit actions.
#pragma once

namespace olvenk::api::settingsmsg {

// Saving settings.
inline constexpr const char* kInvalidJSON = "The request was not valid JSON";
inline constexpr const char* kBadBootMode = "Boot mode must be proxy, full, or off";
inline constexpr const char* kNeedPool = "Enter the address range for the built-in DHCP server";
inline constexpr const char* kBadNetwork = "{} is not a network like 192.168.10.0/24";  // quoted entry
inline constexpr const char* kNotLocalAddress = "{} is not an address on this server";  // the address

// System.
inline constexpr const char* kCannotRestart = "That service cannot be restarted from here";
inline constexpr const char* kUnknownBootFile = "Unknown boot file";

// Audit actions.
inline constexpr const char* kAuditSettings = "update settings";  // details: the keys that changed
inline constexpr const char* kAuditNothingChanged = "nothing changed";
inline constexpr const char* kAuditCheck = "run system check";
inline constexpr const char* kAuditBootFile = "upload boot file";
inline constexpr const char* kAuditBackupDownload = "download backup";

}  // namespace olvenk::api::settingsmsg
