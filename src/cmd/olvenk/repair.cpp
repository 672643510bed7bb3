// Self-repair of an installation: folders, log rotation, record files from ".bak" copies or the
// newest backup archive (read through libzip), and the tail of a log.
#include "cmd/olvenk/repair.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include <fmt/core.h>
#include <zip.h>

#include "base/strings.h"
#include "model/json.h"
#include "model/settings.h"
#include "platform/file_info.h"
#include "platform/file_reader.h"
#include "platform/files.h"
#include "store/collection.h"

namespace olvenk::cmd {
namespace fs = std::filesystem;

namespace {

// Finds damaged data files and puts sound copies in their place, along with folder checks, log
// rotation and reading the end of a log. repair runs the steps in order; its repairDB takes the
// list from DamagedDataFiles and looks for a replacement in the ".bak" copy, then in the newest
// backup archive. SoundDataFile is the one test both for calling a file damaged and for accepting
// its replacement. replaceDamaged then makes the swap by renaming.
std::string dbDir(const config::Bootstrap& b) { return b.DataDir + "/db"; }

// The folders fromLatestBackup searches: the configured backup folder, then the default one.
std::vector<std::string> backupFolders(const config::Bootstrap& b) {
  std::vector<std::string> dirs;
  // The settings file may itself be the damaged one; when it cannot be read or decoded, the
  // default folder is still searched.
  if (auto text = platform::ReadFile(dbDir(b) + "/settings.json")) {
    model::Settings s;
    if (model::FromJSON(*text, s)) {
      std::string dir(TrimSpace(s.Backup.Dir));
      if (!dir.empty()) dirs.push_back(dir);
    }
  }
  dirs.push_back(b.DataDir + "/backups");
  return dirs;
}

// The newest "olvenk-backup-*.zip" of the folders; within a folder names are taken in order, so the
// first found of equal times is the same on every run.
std::optional<std::string> newestBackup(const std::vector<std::string>& dirs) {
  std::optional<std::string> best;
  std::pair<std::int64_t, std::int32_t> bestTime{};
  for (const auto& dir : dirs) {
    std::vector<std::string> names;
    std::error_code ec;
    // With ec, a folder that cannot be opened gives an empty listing instead of an exception, so
    // the search moves on to the next folder.
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      std::string n = e.path().filename().string();
      if (n.starts_with("olvenk-backup-") && n.ends_with(".zip")) names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    for (const auto& n : names) {
      const std::string path = dir + "/" + n;
      auto info = platform::Stat(path);
      if (!info || !info->IsRegular()) continue;
      const std::pair t{info->modSeconds, info->modNanoseconds};
      // Pairs compare seconds first, then nanoseconds. The strict comparison keeps the earlier
      // find on a tie, so the configured folder wins over the default one.
      if (!best || t > bestTime) {
        best = path;
        bestTime = t;
      }
    }
  }
  return best;
}

struct ZipCloser {
  // Closes the archive without writing anything back, which suits one opened read-only.
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// One entry of an archive, when it exists and is at most limit bytes.
std::optional<std::string> readEntry(const std::string& archive, const std::string& entry, std::uint64_t limit) {
  int err = 0;
  std::unique_ptr<zip_t, ZipCloser> z(zip_open(archive.c_str(), ZIP_RDONLY, &err));
  if (!z) return std::nullopt;
  zip_int64_t idx = zip_name_locate(z.get(), entry.c_str(), 0);
  if (idx < 0) return std::nullopt;
  zip_stat_t zs;
  zip_stat_init(&zs);
  // Refuses an oversized entry before unpacking any of it. When the size is not known, the check
  // in the read loop decides alone.
  if (zip_stat_index(z.get(), static_cast<zip_uint64_t>(idx), 0, &zs) == 0 && (zs.valid & ZIP_STAT_SIZE) &&
      zs.size > limit) {
    return std::nullopt;
  }
  // Declared after z so that it is destroyed first: the entry must be closed before its archive.
  std::unique_ptr<zip_file_t, ZipFileCloser> f(zip_fopen_index(z.get(), static_cast<zip_uint64_t>(idx), 0));
  if (!f) return std::nullopt;
  std::string out;
  std::vector<char> buf(1 << 16);
  for (;;) {
    zip_int64_t n = zip_fread(f.get(), buf.data(), buf.size());
    // An error midway discards what was read so far, so a damaged entry never yields a shortened
    // file.
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    // The declared size is not trusted: reading stops past the limit whatever the header said.
    if (out.size() + static_cast<std::uint64_t>(n) > limit) return std::nullopt;
    out.append(buf.data(), static_cast<std::size_t>(n));
  }
  return out;
}

// Writes the replacement beside the damaged file, then moves the damaged one aside and the
// replacement into its place; on a failure the damaged file is put back.
bool replaceDamaged(const std::string& path, const std::string& content) {
  // Both names lie in the folder of path, so each move is a rename within one folder rather than a
  // copy.
  const std::string fresh = path + ".repair";
  const std::string aside = path + ".damaged";
  if (!platform::WriteFileSync(fresh, content, 0640)) {
    IgnoreError(platform::Remove(fresh), "the write already failed: a partial replacement is not used");
    return false;
  }
  if (!platform::Rename(path, aside)) {
    IgnoreError(platform::Remove(fresh), "the damaged file stays in place: the replacement is only a leftover");
    return false;
  }
  // Between the two renames nothing exists under path, so a failure here must bring the old file
  // back before the replacement is deleted.
  if (!platform::Rename(fresh, path)) {
    IgnoreError(platform::Rename(aside, path), "the best that can be done to put the damaged file back");
    IgnoreError(platform::Remove(fresh), "the replacement is only a leftover");
    return false;
  }
  return true;
}

}  // namespace

bool SoundDataFile(const std::string& name, std::string_view text) {
  if (text.empty()) return true;
  std::string_view stem = name;
  if (stem.ends_with(".json")) stem.remove_suffix(5);
  // The null callback means that single stored values that do not decode are not reported here;
  // StoredValuesThatDoNotLoad passes a callback to collect them.
  if (model::IsCollection(stem)) return static_cast<bool>(model::DecodeRecordFile(stem, text, nullptr));
  return model::ValidJSON(text);
}

bool DamagedDataFile(const std::string& path) {
  auto f = platform::MappedFile::Open(path);
  if (!f) return true;
  return !SoundDataFile(fs::path(path).filename().string(), f->View());
}

std::vector<std::string> StoredValuesThatDoNotLoad(const config::Bootstrap& b) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dbDir(b), ec)) {
    std::string n = e.path().filename().string();
    // The suffix test comes first, so taking 5 characters off the size cannot wrap around for a
    // short name.
    if (n.ends_with(".json") && model::IsCollection(std::string_view(n).substr(0, n.size() - 5))) names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> out;
  for (const auto& n : names) {
    auto f = platform::MappedFile::Open(dbDir(b) + "/" + n);
    if (!f) continue;  // counted as damaged
    IgnoreError(model::DecodeRecordFile(n.substr(0, n.size() - 5), f->View(),
                                        [&](std::size_t i, const std::string& id, const model::FieldProblem& p) {
                                          out.push_back(store::StoredValueText(n, i, id, p));
                                        }),
                "a file that does not decode is counted as damaged; only the values it names are listed here");
  }
  return out;
}

std::vector<std::string> DamagedDataFiles(const config::Bootstrap& b) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dbDir(b), ec)) {
    std::string n = e.path().filename().string();
    // A folder named like a data file would fail to open and be taken for damaged. The ".bak",
    // ".repair" and ".damaged" files are passed over too, since their names no longer end in
    // ".json".
    if (!n.ends_with(".json") || e.is_directory(ec)) continue;
    if (DamagedDataFile(e.path().string())) out.push_back(n);
  }
  std::sort(out.begin(), out.end());
  return out;
}

int repairDB(const config::Bootstrap& b) {
  int restored = 0;
  // The list is complete before the first rename, so the repairs do not disturb the folder
  // listing.
  for (const auto& name : DamagedDataFiles(b)) {
    const std::string path = dbDir(b) + "/" + name;
    std::optional<std::string> replacement;
    // The copy is judged under the data file's own name, because the name decides whether it must
    // decode as a collection. An empty copy counts as sound and is used.
    if (auto bak = platform::ReadFile(path + ".bak"); bak && SoundDataFile(name, *bak)) {
      replacement = std::move(*bak);
    } else {
      replacement = fromLatestBackup(b, name);
    }
    if (replacement && replaceDamaged(path, *replacement)) ++restored;
  }
  return restored;
}

std::vector<std::string> repair(const config::Bootstrap& b) {
  std::vector<std::string> done;
  // Added whenever EnsureDirs succeeds, so a result that is not empty does not by itself mean that
  // something was broken.
  if (b.EnsureDirs()) done.push_back(msg::kCheckedFolders);
  const std::string log = b.DataDir + "/logs/olvenk.log";
  auto info = platform::Stat(log);
  if (info && info->size > limits::kRotateLogAbove && platform::Rename(log, log + ".1")) {
    done.push_back(msg::kRotatedLog);
  }
  if (int n = repairDB(b); n > 0) done.push_back(fmt::format(fmt::runtime(msg::kRestoredFiles), n));
  return done;
}

std::optional<std::string> fromLatestBackup(const config::Bootstrap& b, const std::string& name) {
  // One archive is consulted: if the newest lacks the entry or holds an unsound one, the result is
  // nothing, not the content of an older archive.
  auto archive = newestBackup(backupFolders(b));
  if (!archive) return std::nullopt;
  auto content = readEntry(*archive, "db/" + name, limits::kBackupEntryLimit);
  if (!content || !SoundDataFile(name, *content)) return std::nullopt;
  return content;
}

std::string tail(const std::string& path, int n) {
  auto f = platform::FileReader::Open(path);
  if (!f) return msg::kNoLog;
  auto info = f->Info();
  if (!info || !info->IsRegular()) return msg::kNoLog;
  const std::uint64_t size = info->size;
  // Limits the read to the last 1 MiB: for a file of 3 MiB, want is 1 MiB and reading starts at
  // offset 2 MiB.
  const std::uint64_t want = std::min(size, limits::kTailReadLimit);
  std::string text(want, '\0');
  auto got = f->ReadAt(text, size - want);
  // The file can shrink between the size query and the read; a short read would leave null bytes
  // at the end of text, so it is refused.
  if (!got || *got < want) return msg::kNoLog;
  // Read from the middle of the file: the first line is only a piece of one.
  if (want < size) {
    auto nl = text.find('\n');
    text.erase(0, nl == std::string::npos ? text.size() : nl + 1);
  }
  // Carriage returns go before the final line breaks are stripped; otherwise text ending in
  // "\r\n\r\n" would stop that loop after one step.
  text = ReplaceAll(text, "\r", "");
  while (!text.empty() && text.back() == '\n') text.pop_back();
  std::vector<std::string> lines = Split(text, "\n");
  // Must precede the cast below: a negative n would become a huge size and let every line through.
  if (n <= 0) return "";
  // With 5 lines and n = 2, the first 3 are erased and the last 2 remain in order.
  if (lines.size() > static_cast<std::size_t>(n)) lines.erase(lines.begin(), lines.end() - n);
  return Join(lines, " | ");
}

}  // namespace olvenk::cmd
