// Repairs of an installation that the watchdog and the doctor share: folders, the server log's
// size, damaged record files (from their ".bak" copies or the newest backup), and the log's tail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/bootstrap.h"

namespace olvenk::cmd {

namespace msg {
inline constexpr const char* kCheckedFolders = "checked folders";
inline constexpr const char* kRotatedLog = "rotated a large log";
inline constexpr const char* kRestoredFiles = "restored {} damaged data file(s) from their backup copies";
inline constexpr const char* kNoLog = "(no log)";
}  // namespace msg

namespace limits {
// The server log is set aside as ".1" above this size (bytes, 50 MiB), as the health checks do.
inline constexpr std::uint64_t kRotateLogAbove = 50ull << 20;
// At most this much of a backup entry is read (bytes, 1 GiB): a record file is far smaller.
inline constexpr std::uint64_t kBackupEntryLimit = 1ull << 30;
// tail reads at most this much of the end of a log (bytes): a few lines never need more.
inline constexpr std::uint64_t kTailReadLimit = 1ull << 20;
// The doctor lists at most this many stored values that do not decode, then counts the rest.
inline constexpr std::size_t kDoctorValueLines = 10;
}  // namespace limits

// True when the content of the data file name (a file of "db") is sound: empty (the store writes
// nothing for an empty collection), for a collection's record file an array of records as the
// store loads it (stored values that do not decode included: the store resets them), and for any
// other file one JSON value.
bool SoundDataFile(const std::string& name, std::string_view text);
// True when a data file is damaged: it cannot be read, or its content is not sound.
bool DamagedDataFile(const std::string& path);

// The names of the damaged "*.json" files directly in the data folder's "db", sorted. A missing
// folder has none.
std::vector<std::string> DamagedDataFiles(const config::Bootstrap& b);

// The stored values of the sound record files in "db" that do not decode (the server resets each
// to its zero value when it loads the file), named as "<file>: record <ID>: <what>", by file.
std::vector<std::string> StoredValuesThatDoNotLoad(const config::Bootstrap& b);

// Restores each damaged record file from its ".bak" copy when that is sound, else from the
// newest backup archive; the damaged file is kept beside it as name + ".damaged". The replacement
// is written in full before the damaged file is moved, so a failed write loses nothing. Returns how
// many files were restored; a damaged file without a replacement stays as it is.
int repairDB(const config::Bootstrap& b);

// The watchdog's self-repair, in order: creates the folders ("checked folders"), sets a server
// log over 50 MiB aside as ".1" ("rotated a large log"), and repairs the record files
// ("restored %d damaged data file(s) from their backup copies"). Returns what was done; steps
// that fail or find nothing to do add nothing.
std::vector<std::string> repair(const config::Bootstrap& b);

// The content of "db/<name>" in the newest backup archive ("olvenk-backup-*.zip" by modification
// time; the first found wins a tie) of the configured backup folder and the data folder's
// "backups", when it is sound and at most 1 GiB. Nothing otherwise (no archive, no such
// entry, a damaged archive or entry). name must be a bare file name.
std::optional<std::string> fromLatestBackup(const config::Bootstrap& b, const std::string& name);

// The last n lines of a text file joined with " | " (a final line break does not make an empty
// line; carriage returns are dropped), or "(no log)" when the file cannot be read.
std::string tail(const std::string& path, int n);

}  // namespace olvenk::cmd
