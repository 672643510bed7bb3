// `backup` and `restore`: a backup now (through the running server, or directly), and putting one
// back with the services stopped around it.
#pragma once

#include <chrono>
#include <string>

#include "base/error.h"

namespace olvenk::cmd {

namespace msg {
inline constexpr const char* kBackupWritten = "Backup written: {}\n";
inline constexpr const char* kBackupRestored = "Backup restored.\n";
inline constexpr const char* kBackupRequest = "ask the server for a backup";
inline constexpr const char* kServerOutsideService =
    "the server answers on port {} but is not running as the service; stop it before restoring a backup";
}  // namespace msg

namespace limits {
// How long the running server may take to write a backup when asked for one.
inline constexpr auto kBackupRequestTimeout = std::chrono::minutes(2);
// Bytes of the server's answer printed; the answer is a file name or an error object.
inline constexpr std::size_t kBackupAnswerLimit = 1 << 20;
}  // namespace limits

// Writes a backup of the installation whose bootstrap file is configPath. When the server runs
// (its service is running, or it answers its health probe from a console), it is asked with
// POST /api/system/backup and its answer is printed as it comes, whatever the status, without an
// error; a request that gets no answer fails with "ask the server for a backup: %v". Otherwise
// the installation is opened directly, the backup written and "Backup written: <path>" printed;
// its failure is the error.
Status backupCmd(const std::string& configPath);

// Restores archive into the data folder. A running server service is stopped first (the watchdog
// before it; a failure to stop the server ends the command) and both are started again after a
// successful restore, their start failures joined one per line. A failed restore leaves them
// stopped. A server that answers its health probe without running as the service is not touched:
// the command fails with "the server answers on port %d but is not running as the service; stop
// it before restoring a backup". Prints "Backup restored." on success.
Status restoreCmd(const std::string& configPath, const std::string& archive);

}  // namespace olvenk::cmd
