// Backups: zip archives of the record folder's JSON files and the secret key, pruned to a count,
// and restoring one into a data folder.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "model/system.h"

namespace olvenk::core {

class App;

using BackupInfo = model::BackupInfo;

// The Backup Dir setting (trimmed), or the data folder's "backups".
std::string backupDir(App& app);
// Flushes the records and writes "olvenk-backup-YYYYMMDD-HHMMSS.zip" (mode 0600, never over an
// existing file); returns its name.
Result<std::string> Backup(App& app);
// Backups in the backup folder, newest first.
std::vector<BackupInfo> Backups(App& app);
// The path of a backup named by a bare "olvenk-backup-*.zip" name that exists.
Result<std::string> BackupPath(App& app, const std::string& name);
void pruneBackups(App& app);
// Writes the archive's "db/*.json" entries and "secret.key" into dataDir; other entries are
// skipped. Needs a stopped server.
Status RestoreBackup(const std::string& archive, const std::string& dataDir);

}  // namespace olvenk::core
