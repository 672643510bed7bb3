// Settings saves, the outbound host list, boot loader uploads, the log tail and the audit trail.
#include "core/system/settings_api.h"

#include <algorithm>
#include <set>
#include <vector>

#include "base/strings.h"
#include "core/app.h"
#include "core/boot/boot_config.h"
#include "core/boot/boot_file_check.h"
#include "core/system/limits.h"
#include "core/system/messages.h"
#include "platform/file_reader.h"
#include "platform/files.h"
#include "store/ids.h"

namespace olvenk::core {

// Merges settings, takes in boot files and reads the log and audit trail, keeping no state of its
// own: stored data is reached through App. A settings body is decoded over ZeroSettings, then
// SaveSettings combines it with the stored record inside the UpdateSettings callback. An upload
// goes into a temporary file and takes the loader's name only in the last step, so an earlier
// failure leaves the old loader untouched. The two tags let a caller tell a refused upload from a
// file system error.
const ErrorTag kBootFileTooLarge{settingsmsg::kBootFileTooLarge};
const ErrorTag kBootFileRefused{"boot file of the wrong kind"};

std::string urlHost(std::string_view url) {
  if (url.starts_with("https://")) url.remove_prefix(8);
  if (url.starts_with("http://")) url.remove_prefix(7);
  if (auto cut = url.find_first_of("/:?"); cut != std::string_view::npos) url = url.substr(0, cut);
  return ToLower(url);
}

std::vector<std::string> outboundAllowlist(App& app) {
  std::set<std::string> hosts;
  auto add = [&](std::string_view url) {
    // An application or version without a link gives an empty host, which would otherwise stand as
    // a blank entry in the list.
    if (auto h = urlHost(url); !h.empty()) hosts.insert(std::move(h));
  };
  const Outbound& o = app.OutboundHosts();
  for (const std::string* base :
       {&o.feedAPIBase, &o.feedRawBase, &o.wimbootBase, &o.dellCatalogBase, &o.hpCatalogBase, &o.lenovoCatalogBase}) {
    add(*base);
  }
  for (auto h : kReleaseDownloadHosts) add(h);
  add(kHPDownloadHost);
  for (const auto& a : app.Apps->All()) {
    add(a.Source.URL);
    for (const auto& v : a.Versions) add(v.SourceURL);
  }
  return {hosts.begin(), hosts.end()};
}

model::Settings ZeroSettings() {
  // Every member whose default is not zero or empty is cleared here; keep this in step with
  // model::Settings.
  model::Settings s;
  s.BootMode.clear();
  s.TFTP = false;
  s.AnswerNewMachines = false;
  // Assigning a fresh Pool only restores its defaults, so the members with non-zero ones still
  // have to be cleared after it; Backup and Notify below work the same way.
  s.Pool = model::Pool{};
  s.Pool.Mask.clear();
  s.Pool.LeaseMinutes = 0;
  s.MenuTimeout = 0;
  s.Internet = false;
  s.UpdateHour = 0;
  s.DriverOS.clear();
  s.AutoFetchDrivers = false;
  s.DriverUpdateMode.clear();
  s.KeepVersions = 0;
  s.StaleHours = 0;
  s.Backup = model::BackupSettings{};
  s.Backup.Enabled = false;
  s.Backup.Hour = 0;
  s.Backup.Keep = 0;
  s.Notify = model::NotifySettings{};
  s.Notify.OnDone = false;
  s.Notify.OnFail = false;
  s.Theme.clear();
  return s;
}

std::pair<model::Settings, Status> SaveSettings(App& app, const SettingsSave& save) {
  // Sealed outside the settings lock.
  std::optional<std::string> newToken;
  // Emptiness is tested before trimming: "" leaves newToken unset and keeps the stored token,
  // while "  " gets through and is sealed as an empty string.
  if (save.githubToken && !save.githubToken->empty()) newToken = app.Secrets.Seal(TrimSpace(*save.githubToken));
  if (save.clearGithubToken) newToken = std::string();
  return app.UpdateSettings([&](model::Settings& cur) {
    model::Settings next = save.settings;
    // cur is still the stored record here, so what must survive is copied out of it before the
    // move below replaces it. A password in the body is ignored.
    next.AccessPassword = cur.AccessPassword;
    next.GitHubToken = newToken ? *newToken : cur.GitHubToken;
    next.SetupDone = cur.SetupDone || save.settings.SetupDone;
    if (next.MenuTimeout < 0) next.MenuTimeout = 0;
    // A key left out of the body arrives as 0 from ZeroSettings, so an omitted keepVersions ends
    // as 3, whereas an omitted menu time-out stays 0.
    if (next.KeepVersions < 1) next.KeepVersions = 3;
    if (next.StaleHours < 1) next.StaleHours = 6;
    cur = std::move(next);
  });
}

bool IsBootFileName(App& app, std::string_view name) {
  for (const auto& f : BootFiles(app)) {
    if (f.Name == name) return true;
  }
  return false;
}

Status StoreBootFile(App& app, const std::string& name, Reader& upload) {
  const std::string dir = BootDir(app);
  if (auto st = platform::MkdirAll(dir, 0755); !st) return st;
  // A temporary name of its own: two uploads of the same loader never write into one file.
  const std::string tmp = dir + "/" + name + ".upload-" + store::NewID();
  auto w = platform::FileWriter::Create(tmp, 0644);
  if (!w) return std::unexpected(w.error());
  // Closes before removing, since some systems refuse to delete an open file. It serves the steps
  // up to the format check; from Commit on, the failure branches remove the file directly.
  auto fail = [&](Error e) -> Status {
    IgnoreError(w->Close(), "the file is removed: what it holds does not matter");
    IgnoreError(platform::Remove(tmp), "the upload already failed: its error is the one returned");
    return std::unexpected(std::move(e));
  };
  // The extra byte tells a full-size file from one that is too large: exactly kMaxBootFile bytes
  // pass, one more pushes total over the cap. A limit at the cap itself would cut the file short
  // and store it as if complete.
  LimitReader limited(upload, settingslimits::kMaxBootFile + 1);
  std::vector<char> buf(settingslimits::kCopyBuffer);
  std::uint64_t total = 0;
  std::string head;  // the start of the file, for the format check
  for (;;) {
    auto n = limited.Read(buf);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    total += *n;
    if (total > settingslimits::kMaxBootFile) return fail(Error::Tagged(kBootFileTooLarge));
    // A read may return only a few bytes, so the head is gathered over several: with 10 held, the
    // next read adds at most kFormatHead - 10.
    if (head.size() < settingslimits::kFormatHead) {
      head.append(buf.data(), std::min<std::size_t>(*n, settingslimits::kFormatHead - head.size()));
    }
    if (auto st = w->Write(std::string_view(buf.data(), *n)); !st) return fail(st.error());
  }
  if (auto problem = BootFileProblem(name, head); !problem.empty()) {
    return fail(Error(problem, 0, &kBootFileRefused));
  }
  if (auto st = w->Commit(); !st) {
    IgnoreError(platform::Remove(tmp), "the upload already failed: its error is the one returned");
    return st;
  }
  if (auto st = platform::Rename(tmp, dir + "/" + name); !st) {
    IgnoreError(platform::Remove(tmp), "the upload already failed: its error is the one returned");
    return st;
  }
  return {};
}

Result<std::string> LogTail(App& app, std::uint64_t maxBytes) {
  const std::string& path = app.LogFile;
  auto f = platform::FileReader::Open(path);
  if (!f) return std::unexpected(f.error());
  auto info = f->Info();
  if (!info) return std::unexpected(info.error());
  std::uint64_t size = info->size;
  // Comparing first keeps the unsigned subtraction from wrapping. With maxBytes 400, a 1000-byte
  // log is read from 600 and a 100-byte log from 0.
  std::uint64_t from = size > maxBytes ? size - maxBytes : 0;
  std::string out(size - from, '\0');
  // The log keeps growing while it is read: read what was there when it was examined.
  auto got = f->ReadAt(out, from);
  if (!got) return std::unexpected(got.error());
  // If the file shrank in the meantime, fewer bytes arrive than the buffer holds; without this the
  // tail would end in NUL characters.
  out.resize(*got);
  return out;
}

std::vector<model::AuditEntry> RecentAudit(App& app, std::size_t n) {
  auto all = app.Audit->All();
  std::stable_sort(all.begin(), all.end(),
                   [](const model::AuditEntry& a, const model::AuditEntry& b) { return a.Time.After(b.Time); });
  // Cut only after sorting, or the newest entries could be the ones dropped.
  if (all.size() > n) all.resize(n);
  return all;
}

}  // namespace olvenk::core
