// `doctor` (alias `check`): a readable check of the installation, with --fix to repair what it can.
#pragma once

#include <string>

namespace olvenk::cmd {

namespace msg {
inline constexpr const char* kDoctorTitle = "OLVENK {} system check\n\n";
inline constexpr const char* kDoctorLine = "[{}] {:<22} {}\n";  // tag, label, detail
inline constexpr const char* kTagOK = "OK  ";
inline constexpr const char* kTagWarn = "WARN";
inline constexpr const char* kTagFail = "FAIL";
inline constexpr const char* kLabelConfig = "Config";
inline constexpr const char* kLabelFolders = "Folders";
inline constexpr const char* kLabelSecretKey = "Secret key";
inline constexpr const char* kLabelDataFiles = "Data files";
inline constexpr const char* kLabelService = "Service ";
inline constexpr const char* kLabelWeb = "Web server";
inline constexpr const char* kLabelPorts = "Ports";
inline constexpr const char* kLabelListener = "Listener ";
inline constexpr const char* kLabelOutbound = "Outbound hosts";
inline constexpr const char* kRecreated = "recreated ";
inline constexpr const char* kAllPresent = "all present";
inline constexpr const char* kMissing = "missing: {} (run with --fix)";
// Replaces the hint above when --fix was given and the folders could not be made.
inline constexpr const char* kMissingNotCreated = "missing: {} (could not create them: {})";
inline constexpr const char* kKeyPresent = "present";
inline constexpr const char* kKeyNotYet = "not created yet (created on first start)";
inline constexpr const char* kDataRestored = "restored {} damaged file(s) from backup copies";
inline constexpr const char* kDataReadable = "readable";
inline constexpr const char* kDataDamaged = "{} damaged (run with --fix, or restore a backup)";
inline constexpr const char* kLabelRecords = "Records";
// A stored value that does not decode, then the count of those not listed.
inline constexpr const char* kValueNotLoaded = "{}; the server loads it as its zero value";
inline constexpr const char* kMoreValues = "and {} more such value(s); the server log names each at start";
inline constexpr const char* kServiceNotInstalled = "not installed (run 'olvenk install')";
inline constexpr const char* kServiceStarted = "running (started)";
// The state, when --fix could not start the service.
inline constexpr const char* kServiceNotStarted = "{} (could not start it: {})";
inline constexpr const char* kWebDown = "not responding on port {}: {}";
inline constexpr const char* kWebUp = "responding on port {}";
inline constexpr const char* kPortsBusy = "in use by another program: ";
inline constexpr const char* kAllGood = "Everything looks good.\n";
inline constexpr const char* kProblemsFound =
    "Problems found. Run 'olvenk doctor --fix' to repair what can be fixed automatically.\n";
}  // namespace msg

// Prints the check of the installation whose bootstrap file is configPath on standard output and
// returns the exit status: 0 when nothing is wrong, 1 otherwise (also when the bootstrap file
// cannot be loaded, which ends the check at once). With fix it recreates missing folders,
// restores damaged record files and starts services that are not running. Problems: missing
// folders (one), damaged record files (one), each service not running, the web server not
// answering (two when another program holds its ports) and each failed listener; a missing secret
// key or service is only a warning.
int doctor(const std::string& configPath, bool fix);

}  // namespace olvenk::cmd
