// The application library: applications, versions, rings, pruning, blob collection, starter catalog.
#include "core/library/apps.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "base/strings.h"
#include "content/store.h"
#include "content/store.h"
#include "core/lifecycle/events.h"
#include "core/lifecycle/jobs.h"
#include "log/logger.h"
#include "platform/clock.h"
#include "core/library/limits.h"
#include "core/library/messages.h"
#include "core/lifecycle/audit.h"
#include "store/db.h"
#include "store/ids.h"
#include "updates/feed/package_id.h"
#include "updates/feed/versions.h"

namespace olvenk::core {
namespace fs = std::filesystem;

namespace {

// Keeps application records and the installer files behind them in step: a record lists versions,
// and each version names its bytes in the content store by SHA-256. New installers go through
// AddAppVersion, which stores the bytes first and then changes the record in one Update callback
// that also picks the ring and prunes. Dropping a version only removes the reference;
// collectGarbage later deletes old blobs that neither an application nor a driver pack names.
// Rules that depend on a record's current versions and rings are applied inside Update callbacks,
// and events and audit entries follow only once the store has accepted the change.
constexpr std::string_view kInstallerTypes[] = {"exe", "msi", "msix", "ps1", "zip", "office"};

bool oneOf(std::string_view s, std::span<const std::string_view> list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

void publishApp(const LibraryEnv& env, const std::string& id) { env.Events.Publish(model::EventKind::kApp, id); }

// Each listed dependency must name another application that exists.
Status checkDependencies(const LibraryEnv& env, const model::App& a, const std::string& selfID) {
  for (const auto& dep : a.Dependencies) {
    // A new application has no ID yet, so CreateApp passes an empty selfID and only updates can
    // fail here.
    if (!selfID.empty() && dep == selfID) return Fail(appmsg::kSelfDependency);
    if (!env.Apps.Get(dep)) return Fail(appmsg::kMissingDependency);
  }
  return {};
}

// The installer type a file name stands for, or empty when its ending says nothing.
std::string typeFromFileName(std::string_view fileName) {
  // Works on a lower-cased copy, so "Setup.MSI" gives "msi". A name ending in ".exe" gives empty
  // too, and the caller then leaves the record's type alone.
  std::string n = ToLower(TrimSpace(fileName));
  if (n.ends_with(".msi")) return "msi";
  if (n.ends_with(".msix") || n.ends_with(".appx")) return "msix";
  if (n.ends_with(".ps1")) return "ps1";
  if (n.ends_with(".zip")) return "zip";
  return "";
}

// Stamps a blob with the application's time: a collection running beside this store then sees
// it as new even when the same bytes were stored long ago and are referenced only from now on.
void touchBlob(const LibraryEnv& env, const std::string& sha256) {
  auto path = env.Content.BlobPath(sha256);
  if (!path) return;
  // Uses the same clock as the cutoff in collectGarbage, so both sides of the age comparison share
  // one time base.
  auto sys = std::chrono::system_clock::time_point(std::chrono::seconds(env.Clock.Now().Unix()));
  std::error_code ec;
  // The error_code form does not throw. The result is not looked at, so a time that cannot be set
  // does not fail the version being added.
  fs::last_write_time(*path, fs::file_time_type::clock::from_sys(sys), ec);
}

// A candidate for collection: name is also the SHA-256 that versions refer to, so it can be looked
// up directly among the referenced hashes, and path serves the later time lookup.
struct BlobFile {
  std::string name;
  fs::path path;
};

// Blob files below the store folder. Only the directory entries are read: most blobs are
// referenced, so their times are looked up only for the few that may go.
std::vector<BlobFile> walkBlobs(const std::string& root) {
  std::vector<BlobFile> out;
  std::error_code ec;
  // A missing store folder sets ec, the loop is never entered and the result is empty.
  fs::recursive_directory_iterator it(fs::path(root) / "store", fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code e2;
    // e2 is separate from ec so that one unreadable entry is skipped, while an error in ec ends
    // the walk.
    if (!it->is_regular_file(e2) || e2) continue;
    std::string name = it->path().filename().string();
    // Files under any other name are left out here, so collectGarbage can never remove them.
    if (name.size() != 64 || !IsLowerHex(name)) continue;
    out.push_back({std::move(name), it->path()});
  }
  return out;
}

// Seconds since 1970 of a file's last change, or nullopt when it cannot be read.
std::optional<std::int64_t> modifiedUnix(const fs::path& p) {
  std::error_code ec;
  auto t = fs::last_write_time(p, ec);
  if (ec) return std::nullopt;
  // The file clock may count from another epoch than 1970, so the time is converted before it is
  // compared with Unix seconds.
  auto sys = fs::file_time_type::clock::to_sys(t);
  return std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
}

}  // namespace

// Zero padding turns 7 March 2025 into "2025.03.07", so the text order of such versions is also
// their date order.
std::string DayVersion(const Time& t) {
  auto f = t.Fields();
  return fmt::format("{:04}.{:02}.{:02}", f.year, f.month, f.day);
}

// Edits the record step by step, so a failure leaves the earlier changes in place. CreateApp and
// UpdateApp run it on their own copy of the body before anything is stored.
Status NormalizeApp(model::App& a) {
  a.Name = std::string(TrimSpace(a.Name));
  if (a.Name.empty()) return Fail(appmsg::kNeedName);
  // Has to come before the list check, which would refuse an empty type.
  if (a.InstallerType.empty()) a.InstallerType = "exe";
  if (!oneOf(a.InstallerType, kInstallerTypes)) return Failf(appmsg::kUnknownInstallerType, Quote(a.InstallerType));
  if (a.InstallerType == "office" && !Contains(a.OfficeXML, "<Configuration")) return Fail(appmsg::kOfficeNeedsConfig);
  if (a.SuccessCodes.empty()) a.SuccessCodes = {0, 3010, 1641};
  // Out-of-range phases are replaced, not refused: 0 and 7 both become 2.
  if (a.Phase < 1 || a.Phase > 4) a.Phase = 2;
  if (a.TimeoutMinutes <= 0) a.TimeoutMinutes = 30;
  // An unknown mode text also ends as off, without an error to the client.
  if (!model::FromText<model::UpdateMode>(a.UpdateMode)) a.UpdateMode = model::Text(model::UpdateMode::kOff);
  // A text that matches no source type gives an empty value, which equals neither constant below
  // and so ends in the manual branch.
  const auto source = model::FromText<model::SourceType>(a.Source.Type);
  if (source == model::SourceType::kURL) {
    if (!ToLower(a.Source.URL).starts_with("https://")) return Fail(appmsg::kLinkNotHTTPS);
  } else if (source == model::SourceType::kWinget) {
    if (!feed::ValidWingetID(a.Source.WingetID)) return Fail(appmsg::kBadWingetID);
  } else {
    a.Source.Type = model::Text(model::SourceType::kManual);
  }
  if (a.Source.Arch.empty()) a.Source.Arch = "x64";
  if (a.Reboot.empty()) a.Reboot = "end";
  if (a.Detection.Type.empty()) a.Detection.Type = "none";
  if (a.KeepVersions <= 0) a.KeepVersions = kDefaultKeepVersions;
  return {};
}

std::vector<model::App> ListApps(const LibraryEnv& env) {
  auto all = env.Apps.All();
  // Phase decides first, so "Zeta" in phase 1 precedes "alpha" in phase 2. Names equal apart from
  // letter case keep the store's order.
  std::stable_sort(all.begin(), all.end(), [](const model::App& a, const model::App& b) {
    if (a.Phase != b.Phase) return a.Phase < b.Phase;
    return ToLower(a.Name) < ToLower(b.Name);
  });
  return all;
}

std::vector<std::string> AppUsedBy(const LibraryEnv& env, const std::string& id) {
  std::vector<std::string> names;
  for (const auto& b : env.Builds.Find(
           [&](const model::Build& b) { return std::find(b.Apps.begin(), b.Apps.end(), id) != b.Apps.end(); })) {
    // A build adds its name once, even if its list holds the ID twice.
    names.push_back(b.Name);
  }
  return names;
}

Result<model::App> CreateApp(const LibraryEnv& env, model::App body, const std::string& actor) {
  if (auto st = NormalizeApp(body); !st) return std::unexpected(st.error());
  if (auto st = checkDependencies(env, body, ""); !st) return std::unexpected(st.error());
  // The ID, versions and rings a client sends are discarded, so a new record cannot point at
  // installers that were never stored for it. The job and event below use body.ID, which Put has
  // to have filled in.
  body.ID.clear();
  body.Versions.clear();
  body.ProductionID.clear();
  body.PilotID.clear();
  body.Created = body.Updated = env.Clock.Now();
  if (auto st = env.Apps.Put(body); !st) return std::unexpected(st.error());
  // Queued only after Put, so that the job finds the record. NormalizeApp has reduced the source
  // to url, winget or manual, so "not manual" means there is something to look up.
  if (!model::IsText(body.Source.Type, model::SourceType::kManual) && env.Settings().Internet) {
    env.Jobs.Enqueue("app-check", fmt::format(appmsg::kDownloadTitle, body.Name), body.ID);
  }
  AuditLog(env.Audit, env.Clock.Now(), actor, appmsg::kAuditCreate, body.Name);
  publishApp(env, body.ID);
  return body;
}

Result<model::App> UpdateApp(const LibraryEnv& env, const std::string& id, model::App body, const std::string& actor) {
  if (auto st = NormalizeApp(body); !st) return std::unexpected(st.error());
  if (auto st = checkDependencies(env, body, id); !st) return std::unexpected(st.error());
  auto saved = env.Apps.Update(id, [&](model::App& a) -> Status {
    // A lower KeepVersions takes effect when AddAppVersion next prunes this application.
    model::App next = body;
    next.ID = a.ID;
    // Versions, rings and check results come from the record as it is now, not from the body. A
    // client saving an old copy therefore cannot undo a version added in the meantime. A new field
    // that the server maintains must be carried over here too, or each save resets it.
    next.Versions = std::move(a.Versions);
    next.ProductionID = a.ProductionID;
    next.PilotID = a.PilotID;
    next.Created = a.Created;
    next.LastChecked = a.LastChecked;
    next.LatestKnown = a.LatestKnown;
    next.CheckStatus = a.CheckStatus;
    next.Updated = env.Clock.Now();
    a = std::move(next);
    return {};
  });
  if (!saved) return saved;
  AuditLog(env.Audit, env.Clock.Now(), actor, appmsg::kAuditUpdate, saved->Name);
  publishApp(env, id);
  return saved;
}

Status DeleteApp(const LibraryEnv& env, const std::string& id, const std::string& actor) {
  // Read before the delete because the audit entry still needs the name afterwards.
  auto a = env.Apps.Get(id);
  if (!a) return std::unexpected(a.error());
  if (auto b = env.Builds.First(
          [&](const model::Build& b) { return std::find(b.Apps.begin(), b.Apps.end(), id) != b.Apps.end(); })) {
    return Fail(Error(fmt::format(appmsg::kBuildInstallsApp, Quote(b->Name)), 0, &kInUse));
  }
  if (auto dep = env.Apps.First([&](const model::App& x) {
        return std::find(x.Dependencies.begin(), x.Dependencies.end(), id) != x.Dependencies.end();
      })) {
    return Fail(Error(fmt::format(appmsg::kAppDependsOn, dep->Name), 0, &kInUse));
  }
  if (auto st = env.Apps.Delete(id); !st) return st;
  AuditLog(env.Audit, env.Clock.Now(), actor, appmsg::kAuditDelete, a->Name);
  publishApp(env, id);
  return {};
}

Result<AddedVersion> AddAppVersion(const LibraryEnv& env, const std::string& appID, Reader& installer,
                                   const NewVersion& nv) {
  // Refuses an unknown application before a possibly very large installer is streamed.
  if (auto a = env.Apps.Get(appID); !a) return std::unexpected(a.error());
  auto put = env.Content.Put(installer, nv.expectedSHA256, kInstallerLimit);
  if (!put) return std::unexpected(put.error());
  // Must precede the record change: until a version names the blob, its fresh time is all that
  // keeps a parallel collection from removing it.
  touchBlob(env, put->sha256);

  model::AppVersion v;
  v.ID = store::NewID();
  v.Version = std::string(TrimSpace(nv.version));
  // Two installers added on one day without a version share this text; they remain distinct by ID
  // and hash.
  if (v.Version.empty()) v.Version = DayVersion(env.Clock.Now());
  v.SHA256 = put->sha256;
  v.FileName = content::SafeName(nv.fileName);
  v.Size = static_cast<std::int64_t>(put->size);
  v.Origin = nv.origin;
  v.SourceURL = nv.sourceURL;
  v.SilentArgs = nv.silentArgs;
  v.Added = env.Clock.Now();

  auto updated = env.Apps.Update(appID, [&](model::App& a) -> Status {
    for (const auto& e : a.Versions) {
      // Looks at this application only. Another one may hold the same bytes, and the shared blob
      // stays while either refers to it.
      if (e.SHA256 == v.SHA256) return Failf(appmsg::kDuplicateInstaller, e.Version);
    }
    a.Versions.push_back(v);
    // Also true when ProductionID names no stored version, so the application gets a production
    // version again.
    if (nv.publish || a.Version(a.ProductionID) == nullptr) {
      a.ProductionID = v.ID;
      if (a.PilotID == v.ID) a.PilotID.clear();
    } else {
      // The earlier pilot stays in the list but loses its protection from pruning.
      a.PilotID = v.ID;
    }
    if (a.InstallerType != "office") {
      if (auto t = typeFromFileName(v.FileName); !t.empty()) a.InstallerType = t;
    }
    // Only ever raises the value: with 2.0 known, adding 1.9 leaves 2.0.
    if (a.LatestKnown.empty() || feed::CompareVersions(v.Version, a.LatestKnown) > 0) a.LatestKnown = v.Version;
    a.Updated = env.Clock.Now();
    // Must follow the ring choice: the new version holds a ring by now and cannot be dropped,
    // whatever the limit.
    pruneVersions(a);
    return {};
  });
  if (!updated) return std::unexpected(updated.error());
  // Runs after the record is saved, so blobs of versions just pruned no longer count as
  // referenced.
  collectGarbage(env);
  publishApp(env, appID);
  return AddedVersion{std::move(*updated), std::move(v)};
}

Result<model::AppVersion> UploadAppVersion(const LibraryEnv& env, const std::string& appID, Reader& installer,
                                           const std::string& fileName, const std::string& version,
                                           const std::string& notes, bool publish, const std::string& actor) {
  NewVersion nv;
  nv.fileName = content::SafeName(fileName);
  nv.version = version;
  nv.origin = "upload";
  nv.publish = publish;
  auto added = AddAppVersion(env, appID, installer, nv);
  if (!added) return std::unexpected(added.error());
  // The installer is already stored at this point, so a failed change of the notes does not fail
  // the upload.
  if (!notes.empty()) {
    auto withNotes = env.Apps.Update(appID, [&](model::App& a) -> Status {
      for (auto& v : a.Versions) {
        if (v.ID == added->version.ID) v.Notes = notes;
      }
      return {};
    });
    if (withNotes) publishApp(env, appID);
  }
  AuditLog(env.Audit, env.Clock.Now(), actor, appmsg::kAuditUpload, added->app.Name, added->version.Version);
  return added->version;
}

void pruneVersions(model::App& a) {
  const std::size_t keep = static_cast<std::size_t>(a.KeepVersions >= 1 ? a.KeepVersions : kDefaultKeepVersions);
  // Within the limit nothing changes, not even the order.
  if (a.Versions.size() <= keep) return;
  std::stable_sort(a.Versions.begin(), a.Versions.end(),
                   [](const model::AppVersion& x, const model::AppVersion& y) { return x.Added.Before(y.Added); });
  std::size_t drop = a.Versions.size() - keep;
  std::vector<model::AppVersion> kept;
  kept.reserve(keep);
  for (auto& v : a.Versions) {
    // With a limit of 3, versions A to E from oldest to newest, A in production and E in pilot,
    // drop starts at 2: A is kept, B and C go, and A, D and E remain. With a limit of 1 and two
    // ring versions, both stay.
    if (drop > 0 && v.ID != a.ProductionID && v.ID != a.PilotID) {
      --drop;
      continue;
    }
    kept.push_back(std::move(v));
  }
  a.Versions = std::move(kept);
}

Result<model::App> PromoteVersion(const LibraryEnv& env, const std::string& appID, const std::string& versionID,
                                  const std::string& ring, const std::string& actor) {
  std::string versionText;
  auto promoted = env.Apps.Update(appID, [&](model::App& a) -> Status {
    // Looked up before the ring text is examined, so an unknown version reports not-found even
    // with a bad ring.
    const model::AppVersion* v = a.Version(versionID);
    if (!v) return Fail(store::ErrNotFound());
    versionText = v->Version;
    if (model::IsText(ring, model::Ring::kPilot)) {
      a.PilotID = versionID;
    } else if (model::IsText(ring, model::Ring::kProduction)) {
      a.ProductionID = versionID;
      if (a.PilotID == versionID) a.PilotID.clear();
    } else {
      return Fail(appmsg::kBadRing);
    }
    a.Updated = env.Clock.Now();
    return {};
  });
  if (!promoted) return promoted;
  // Without an actor no entry is written, which leaves the auditing to the caller.
  if (!actor.empty())
    AuditLog(env.Audit, env.Clock.Now(), actor, fmt::format(appmsg::kAuditPromote, ring), promoted->Name, versionID);
  publishApp(env, appID);
  return promoted;
}

Result<model::App> DeleteVersion(const LibraryEnv& env, const std::string& appID, const std::string& versionID) {
  auto changed = env.Apps.Update(appID, [&](model::App& a) -> Status {
    // The test for an empty ID matters when nothing is in production: two empty IDs would match
    // and give the wrong refusal instead of not-found.
    if (!versionID.empty() && a.ProductionID == versionID) return Fail(appmsg::kVersionInProduction);
    auto it = std::find_if(a.Versions.begin(), a.Versions.end(),
                           [&](const model::AppVersion& v) { return v.ID == versionID; });
    if (it == a.Versions.end()) return Fail(store::ErrNotFound());
    a.Versions.erase(it);
    if (a.PilotID == versionID) a.PilotID.clear();
    return {};
  });
  if (!changed) return changed;
  // The blob goes only if no other record names it and it is older than the minimum age; otherwise
  // a later collection takes it.
  collectGarbage(env);
  publishApp(env, appID);
  return changed;
}

Result<model::Job> QueueAppCheck(const LibraryEnv& env, const std::string& id) {
  auto a = env.Apps.Get(id);
  if (!a) return std::unexpected(a.error());
  if (!model::IsText(a->Source.Type, model::SourceType::kURL, model::SourceType::kWinget))
    return Fail(appmsg::kManualApp);
  return env.Jobs.Enqueue("app-check", fmt::format(appmsg::kCheckTitle, a->Name), id);
}

model::Job QueueAllAppsCheck(const LibraryEnv& env) {
  return env.Jobs.Enqueue("app-check-all", appmsg::kCheckAllTitle, "");
}

std::vector<StarterApp> StarterCatalog(const LibraryEnv& env) {
  std::set<std::string> present;
  for (const auto& a : env.Apps.All()) {
    // Any application with the package ID counts, also one created by hand. Empty IDs are left out
    // so they cannot match an entry.
    if (!a.Source.WingetID.empty()) present.insert(ToLower(a.Source.WingetID));
  }
  std::vector<StarterApp> out;
  for (const auto& e : StarterEntries()) {
    StarterApp s{std::string(e.key),       std::string(e.name),
                 std::string(e.publisher), std::string(e.category),
                 std::string(e.wingetId),  e.phase,
                 std::string(e.notes),     false};
    s.Enabled = present.contains(ToLower(s.WingetID));
    out.push_back(std::move(s));
  }
  return out;
}

Result<model::App> AddStarterApp(const LibraryEnv& env, const std::string& key, const std::string& actor) {
  auto catalog = StarterCatalog(env);
  auto it = std::find_if(catalog.begin(), catalog.end(), [&](const StarterApp& s) { return s.Key == key; });
  if (it == catalog.end()) return Fail(appmsg::kUnknownStarter);
  if (it->Enabled) return Failf(appmsg::kStarterAdded, it->Name);
  // One snapshot, so the version limit and the Internet switch come from the same state of the
  // settings.
  const auto settings = env.Settings();
  model::App a;
  a.Name = it->Name;
  a.Publisher = it->Publisher;
  a.Category = it->Category;
  a.Notes = it->Notes;
  a.Phase = it->Phase;
  // NormalizeApp is not called on this path, so a default added there must be set here as well.
  a.InstallerType = "exe";
  a.SuccessCodes = {0, 3010, 1641};
  a.Reboot = "end";
  a.TimeoutMinutes = 30;
  a.UpdateMode = model::Text(model::UpdateMode::kDownload);
  a.Source = {"winget", it->WingetID, "", "x64"};
  a.KeepVersions = settings.KeepVersions;
  a.AutoPromoteDays = 0;
  a.Detection.Type = "none";
  a.Created = a.Updated = env.Clock.Now();
  if (auto st = env.Apps.Put(a); !st) return std::unexpected(st.error());
  publishApp(env, a.ID);
  if (settings.Internet) env.Jobs.Enqueue("app-check", fmt::format(appmsg::kDownloadTitle, a.Name), a.ID);
  AuditLog(env.Audit, env.Clock.Now(), actor, appmsg::kAuditStarter, a.Name);
  return a;
}

int collectGarbage(const LibraryEnv& env) {
  std::set<std::string> referenced;
  for (const auto& a : env.Apps.All()) {
    for (const auto& v : a.Versions) referenced.insert(v.SHA256);
  }
  // Driver packs keep their files in the same store; without this loop their blobs would look
  // unused and be deleted.
  for (const auto& d : env.Drivers.All()) {
    for (const auto& v : d.Versions) referenced.insert(v.SHA256);
  }
  // With the time at 10000 the cutoff is 6400: a blob changed at 6399 may go, one changed at 6400
  // stays.
  const std::int64_t cutoff = env.Clock.Now().Unix() - kGarbageMinAge.count();
  int removed = 0;
  for (const auto& b : walkBlobs(env.Content.Root)) {
    if (referenced.contains(b.name)) continue;
    auto modified = modifiedUnix(b.path);
    // A blob whose time cannot be read is kept, since its age is unknown.
    if (!modified || *modified >= cutoff) continue;
    if (auto st = env.Content.Remove(b.name); !st) {
      env.Log.Warn("remove unused installer {}: {}", b.name, st.error());
      continue;
    }
    ++removed;
  }
  // Collection runs after each added or deleted version, so runs that remove nothing stay out of
  // the log.
  if (removed > 0) env.Log.Info(appmsg::kLogCollected, removed);
  return removed;
}

std::vector<std::string> listBlobs(const LibraryEnv& env) {
  std::vector<std::string> names;
  for (auto& b : walkBlobs(env.Content.Root)) names.push_back(std::move(b.name));
  // Directory iteration has no defined order, so sorting makes the result repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace olvenk::core
