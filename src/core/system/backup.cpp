// Backup archives through libzip.
#include "core/system/backup.h"

#include <algorithm>
#include <filesystem>

#include <zip.h>

#include "base/strings.h"
#include "core/app.h"
#include "core/system/limits.h"
#include "platform/file_info.h"
#include "platform/file_reader.h"
#include "platform/files.h"

namespace olvenk::core {
namespace fs = std::filesystem;

namespace {

// Writes, lists, prunes and restores zip archives of the data folder's db JSON files and its
// secret key. Backup flushes the database, creates the archive file, lets libzip fill it in
// zip_close and then calls pruneBackups, which works from the newest-first list that Backups
// builds. BackupPath turns a bare name into a path in that same folder. RestoreBackup goes the
// other way: it picks out the entry names it knows and hands each to restoreEntry, which writes a
// side file and renames it into place.
Error zipError(zip_t* z) { return Error(zip_error_strerror(zip_get_error(z))); }

// A file that cannot be examined, such as one deleted since it was listed, gets a default Time
// instead of failing the whole listing.
Time modTime(const fs::path& p) {
  auto info = platform::Stat(p.string());
  return info ? info->ModTime() : Time();
}

bool isBackupName(const std::string& n) { return n.starts_with("olvenk-backup-") && n.ends_with(".zip"); }

// Copies one archive entry to target + ".restore", then renames it over target.
Status restoreEntry(zip_t* z, zip_uint64_t index, const std::string& name, const std::string& target) {
  zip_stat_t zs;
  zip_stat_init(&zs);
  // The recorded size is a first test, made before anything is written. An entry without a
  // recorded size, or with a wrong one, is caught by the running total in the loop. Exactly 1 GiB
  // passes both tests.
  if (zip_stat_index(z, index, 0, &zs) == 0 && (zs.valid & ZIP_STAT_SIZE) && zs.size > kRestoreEntryLimit) {
    return Failf("restore {}: the entry is larger than {} bytes", name, kRestoreEntryLimit);
  }
  zip_file_t* zf = zip_fopen_index(z, index, 0);
  if (!zf) return Fail(zipError(z));
  // The side file sits in the target's own folder, so the rename need not cross volumes and the
  // old file stays in place until the new one is complete.
  const std::string tmp = target + ".restore";
  auto w = platform::FileWriter::Create(tmp, 0640);
  if (!w) {
    zip_fclose(zf);
    return std::unexpected(w.error());
  }
  std::vector<char> buf(1 << 20);
  std::uint64_t total = 0;
  Status st;
  for (;;) {
    zip_int64_t n = zip_fread(zf, buf.data(), buf.size());
    if (n < 0) {
      st = Fail(Error(zip_error_strerror(zip_file_get_error(zf))));
      break;
    }
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    // An entry beyond the cap is refused whole rather than restored cut short.
    if (total > kRestoreEntryLimit) {
      st = Failf("restore {}: the entry is larger than {} bytes", name, kRestoreEntryLimit);
      break;
    }
    if (st = w->Write(std::string_view(buf.data(), static_cast<std::size_t>(n))); !st) break;
  }
  zip_fclose(zf);
  // Commit runs only when every read and write went through. A failure in the loop or in Commit
  // ends in the branch below, which removes the side file and leaves the target untouched.
  if (st) st = w->Commit();
  if (!st) {
    IgnoreError(platform::Remove(tmp), "the restore already failed: its error is the one returned");
    return st;
  }
  if (auto r = platform::Rename(tmp, target); !r) return Wrapf(r.error(), "restore {}", name);
  return {};
}

}  // namespace

std::string backupDir(App& app) {
  std::string dir(TrimSpace(app.Settings().Backup.Dir));
  return dir.empty() ? app.Boot.DataDir + "/backups" : dir;
}

Result<std::string> Backup(App& app) {
  // The archive is made from the files on disk, so changes still in memory must reach them first.
  if (auto st = app.DB->Flush(); !st) return std::unexpected(st.error());
  const std::string dir = backupDir(app);
  if (auto st = platform::MkdirAll(dir, 0750); !st) return std::unexpected(st.error());
  auto c = app.Now().Fields();
  const std::string name = fmt::format("olvenk-backup-{:04}{:02}{:02}-{:02}{:02}{:02}.zip", c.year, c.month, c.day,
                                       c.hour, c.minute, c.second);
  const std::string path = dir + "/" + name;

  // The file is created here, new and owner-only, before libzip writes into it: it holds the key.
  auto created = platform::FileWriter::CreateNew(path, 0600);
  if (!created) return Fail(Error::System("create " + path, created.error().SysErrno()));
  IgnoreError(created->Close(), "nothing written yet: a failed close loses nothing");
  // On the paths where the archive is open, zip_discard comes before this, so libzip has let go of
  // the file when it is removed.
  auto discard = [&](Error e) -> Result<std::string> {
    IgnoreError(platform::Remove(path), "the backup already failed: its error is the one returned");
    return Fail(std::move(e));
  };
  int zerr = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_TRUNCATE, &zerr);
  if (!z) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, zerr);
    Error e(zip_error_strerror(&ze));
    zip_error_fini(&ze);
    return discard(e);
  }
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(app.Boot.DataDir + "/db", ec)) {
    std::string n = entry.path().filename().string();
    if (entry.is_regular_file(ec) && n.ends_with(".json")) files.push_back(n);
  }
  // Directory order is unspecified; sorting gives the archive a fixed entry order.
  std::sort(files.begin(), files.end());
  std::vector<std::pair<std::string, std::string>> entries;  // archive name, file
  entries.reserve(files.size() + 1);
  for (const auto& n : files) entries.emplace_back("db/" + n, app.Boot.DataDir + "/db/" + n);
  // The key is added without looking for it first, so a missing key file fails the backup at the
  // open test below.
  entries.emplace_back("secret.key", app.Boot.DataDir + "/secret.key");
  for (const auto& [entryName, file] : entries) {
    // Each file must be readable now; libzip reads it while writing the archive.
    if (auto readable = platform::FileReader::Open(file); !readable) {
      Error e = readable.error();
      zip_discard(z);
      return discard(e);
    }
    zip_source_t* src = zip_source_file(z, file.c_str(), 0, -1);
    zip_int64_t idx = src ? zip_file_add(z, entryName.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
    // A successful add hands the source over to the archive. After a failed one it still belongs
    // to the caller and must be freed here, and the error text is taken before zip_discard
    // destroys the handle that holds it.
    if (idx < 0) {
      Error e = zipError(z);
      if (src) zip_source_free(src);
      zip_discard(z);
      return discard(e);
    }
    zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0);
  }
  // The archive is written only now. When zip_close fails the handle stays valid, so it still has
  // to be discarded.
  if (zip_close(z) != 0) {
    Error e = zipError(z);
    zip_discard(z);
    return discard(e);
  }
  // Old backups go only after the new one is complete: a failed backup costs none of them.
  pruneBackups(app);
  app.Log.Info("backup written: {}", path);
  return name;
}

std::vector<BackupInfo> Backups(App& app) {
  std::vector<BackupInfo> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(backupDir(app), ec)) {
    std::string n = entry.path().filename().string();
    if (!entry.is_regular_file(ec) || !isBackupName(n)) continue;
    out.push_back({n, static_cast<std::int64_t>(entry.file_size(ec)), modTime(entry.path())});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const BackupInfo& a, const BackupInfo& b) { return a.Time.After(b.Time); });
  return out;
}

Result<std::string> BackupPath(App& app, const std::string& name) {
  // With both separators refused, the name cannot point outside the backup folder.
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos || !isBackupName(name)) {
    return Fail("invalid backup name");
  }
  std::string path = backupDir(app) + "/" + name;
  if (auto info = platform::Stat(path); !info) return std::unexpected(info.error());
  return path;
}

void pruneBackups(App& app) {
  // Zero or a negative setting means 14. With 16 backups, the loop then removes indexes 14 and 15,
  // the two oldest.
  std::int64_t keep = app.Settings().Backup.Keep;
  if (keep <= 0) keep = 14;
  auto all = Backups(app);
  for (std::size_t i = static_cast<std::size_t>(keep); i < all.size(); ++i) {
    IgnoreError(platform::Remove(backupDir(app) + "/" + all[i].Name), "the next prune removes what is left");
  }
}

Status RestoreBackup(const std::string& archive, const std::string& dataDir) {
  int zerr = 0;
  zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY, &zerr);
  if (!z) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, zerr);
    Error e(fmt::format("open {}: {}", archive, zip_error_strerror(&ze)));
    zip_error_fini(&ze);
    return Fail(e);
  }
  if (auto st = platform::MkdirAll(dataDir + "/db", 0750); !st) {
    zip_discard(z);
    return st;
  }
  zip_int64_t count = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw = zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
    if (!raw) continue;
    std::string name = raw;
    // Only a JSON file directly under "db/" is accepted: "db/jobs.json" becomes "jobs.json" in the
    // db folder, while "db/a/b.json" is skipped. "db/" and ".json" make 8 characters, so the size
    // test refuses an entry with nothing between them.
    std::string target;
    if (name == "secret.key") {
      target = dataDir + "/secret.key";
    } else if (name.starts_with("db/") && name.ends_with(".json") && name.find('/', 3) == std::string::npos &&
               name.find("..") == std::string::npos && name.find('\\') == std::string::npos && name.size() > 8) {
      target = dataDir + "/db/" + name.substr(3);
    } else {
      continue;
    }
    if (auto st = restoreEntry(z, static_cast<zip_uint64_t>(i), name, target); !st) {
      zip_discard(z);
      return st;
    }
  }
  // Nothing in the archive was changed, so it is released without a write.
  zip_discard(z);
  return {};
}

}  // namespace olvenk::core
