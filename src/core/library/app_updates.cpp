// Update checks of applications against the package feed and plain links, and the housekeeping passes.
#include "core/library/app_updates.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "base/safe_name.h"
#include "base/strings.h"
#include "core/app.h"
#include "core/library/limits.h"
#include "core/library/messages.h"
#include "core/library/apps.h"
#include "core/lifecycle/audit.h"
#include "core/lifecycle/jobs.h"
#include "core/lifecycle/notify.h"
#include "core/boot/wimboot.h"
#include "updates/feed/client.h"

namespace olvenk::core {
namespace {

// "{" + 36 hexadecimal digits or hyphens + "}": an MSI product code.
bool isProductCode(std::string_view s) {
  // 38 is two braces plus 36 characters. Testing the length first also keeps front() and back()
  // from being called on empty text.
  if (s.size() != 38 || s.front() != '{' || s.back() != '}') return false;
  return std::all_of(s.begin() + 1, s.end() - 1, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
  });
}

// True for the two sources that AppCheck knows how to ask. Run relies on this filter: it treats
// whatever is not a link as a winget package.
bool fedSource(const model::App& a) {
  return model::IsText(a.Source.Type, model::SourceType::kURL, model::SourceType::kWinget);
}

// The library's installer type for a type the package manifest publishes.
std::string libraryType(std::string_view published) {
  // The match is exact, and WiX packages are MSI files. Any type not listed here, such as
  // "nullsoft" or "inno", counts as a plain "exe".
  if (published == "msi" || published == "wix") return "msi";
  if (published == "appx" || published == "msix") return "msix";
  return "exe";
}

// One check of one application: the record changes it makes and the job progress it reports.
class AppCheck {
 public:
  // Takes its own copy of the application. Decisions are made on this copy, while changes go to
  // the stored record through record().
  AppCheck(App& app, std::string jobID, model::App a) : app_(app), jobID_(std::move(jobID)), a_(std::move(a)) {}

  // Builds a candidate from the link or from winget, then takes the first outcome that fits:
  // already stored, announce only, or download. Each outcome leaves a status text on the
  // application, and a failed one is also returned to the job.
  Status Run() {
    // One deadline spans the whole check, since the same context is passed on to the download; it
    // also carries the application's stop signal.
    feed::Context ctx = feed::Context::WithTimeout(kCheckDeadline, app_.Context());
    feed::Client client = updateClient(app_);
    const bool isURL = model::IsText(a_.Source.Type, model::SourceType::kURL);

    feed::Candidate cand;
    if (isURL) {
      const std::string& link = a_.Source.URL;
      progress(5, fmt::format(appmsg::kProgressChecking, link));
      auto probe = client.ProbeURL(ctx, link);
      if (!probe) return checkFailed(probe.error());
      const std::string fingerprint = probe->Fingerprint();
      // A link publishes no version number, so the fingerprint kept in a version's Notes tells
      // whether the file behind it has changed.
      bool seen = std::any_of(a_.Versions.begin(), a_.Versions.end(),
                              [&](const model::AppVersion& v) { return v.Notes == fingerprint; });
      if (seen) {
        // fingerprint_ is still empty here, so this update leaves the versions' Notes untouched.
        record([](model::App& x) { x.CheckStatus = appmsg::kUpToDate; });
        progress(100, appmsg::kProgressAlreadyUpToDate);
        return {};
      }
      // The version is made from the current time, as the link offers none.
      cand.Version = DayVersion(app_.Now());
      cand.URL = link;
      cand.FileName = probe->FileName;
      cand.SilentArgs = a_.SilentArgs;
      // From here on every outcome stamps the link's last stored version with this fingerprint,
      // so bytes already stored under a new fingerprint are not fetched again next time.
      fingerprint_ = fingerprint;
    } else {
      progress(5, fmt::format(appmsg::kProgressCheckingWinget, a_.Source.WingetID));
      auto latest = client.WingetLatest(ctx, a_.Source.WingetID, a_.Source.Arch);
      if (!latest) return checkFailed(latest.error());
      cand = std::move(*latest);
    }

    for (const auto& v : a_.Versions) {
      // A winget candidate counts as stored if either its hash or its version matches, so 2.1.0 is
      // not fetched again even when its hash differs. An empty hash is kept from matching versions
      // that have none. For a link neither test applies: its candidate has no hash, and its
      // version is just a date label.
      if ((!cand.SHA256.empty() && v.SHA256 == cand.SHA256) || (!isURL && v.Version == cand.Version)) {
        record([&](model::App& x) {
          x.CheckStatus = appmsg::kUpToDate;
          if (!cand.Version.empty()) x.LatestKnown = cand.Version;
        });
        progress(100, fmt::format(appmsg::kProgressAlreadyHave, cand.Version));
        return {};
      }
    }

    // With no stored version there is nothing to install yet, so the first one is downloaded even
    // in notify mode.
    if (model::IsText(a_.UpdateMode, model::UpdateMode::kNotify) && !a_.Versions.empty()) {
      record([&](model::App& x) {
        x.CheckStatus = fmt::format(appmsg::kAvailable, cand.Version);
        x.LatestKnown = cand.Version;
      });
      notifyText(app_, fmt::format(appmsg::kNotifyAvailable, a_.Name, cand.Version));
      progress(100, fmt::format(appmsg::kProgressNotAutomatic, cand.Version));
      return {};
    }
    return download(client, ctx, cand);
  }

 private:
  // Streams the file straight from the network into AddAppVersion, then completes the
  // application's record from what the source published.
  Status download(const feed::Client& client, const feed::Context& ctx, const feed::Candidate& cand) {
    progress(15, fmt::format(appmsg::kProgressDownloading, cand.Version));
    NewVersion nv;
    nv.fileName = safeFile(cand.FileName);
    nv.version = cand.Version;
    nv.origin = a_.Source.Type;
    nv.sourceURL = cand.URL;
    // Filled for winget when the manifest gives a hash and empty for a link, whose probe yields
    // none.
    nv.expectedSHA256 = cand.SHA256;
    nv.silentArgs = cand.SilentArgs;
    nv.publish = model::IsText(a_.UpdateMode, model::UpdateMode::kPublish);
    std::optional<AddedVersion> stored;
    auto st = client.Download(ctx, cand.URL, [&](Reader& body) -> Status {
      ProgressReader counted(body, kDownloadProgressEvery, [&](std::uint64_t n) {
        // The percentage stays at 15 while the text counts whole megabytes: 52428800 bytes shift
        // down to 50.
        progress(15, fmt::format(appmsg::kProgressDownloaded, n >> 20, cand.Version));
      });
      auto added = AddAppVersion(app_, a_.ID, counted, nv);
      if (!added) return std::unexpected(added.error());
      // Set inside the callback, so it may be read only after the check of st below has passed.
      stored = std::move(*added);
      return {};
    });
    if (!st) {
      record([&](model::App& x) {
        x.CheckStatus = fmt::format(appmsg::kDownloadFailed, st.error().Message());
        // The version is noted even though the download failed, so the application shows what is
        // available.
        if (!cand.Version.empty()) x.LatestKnown = cand.Version;
      });
      return Failf(appmsg::kDownloadFailed, st.error().Message());
    }

    // The ring is read from the record AddAppVersion returned: production if the new version is
    // the one in production there, otherwise pilot.
    const bool production = stored->app.ProductionID == stored->version.ID;
    const char* ring = production ? appmsg::kRingProduction : appmsg::kRingPilot;
    record([&](model::App& x) {
      // Arguments and publisher are filled in only where blank, so values already entered are
      // kept.
      if (x.SilentArgs.empty()) x.SilentArgs = cand.SilentArgs;
      // An Office application keeps its type: its configuration decides how it installs.
      if (!cand.InstallerType.empty() && x.InstallerType != "office") x.InstallerType = libraryType(cand.InstallerType);
      // Must follow the installer type line above, which may have just set "msi": a manifest type
      // of "wix" becomes "msi", and its product code then serves as the detection rule. A
      // detection rule that is already set stays.
      if ((x.Detection.Type == "none" || x.Detection.Type.empty()) && isProductCode(cand.ProductCode) &&
          x.InstallerType == "msi") {
        x.Detection = model::Detection{"msi", cand.ProductCode, "", ""};
      }
      if (x.Publisher.empty()) x.Publisher = cand.Publisher;
      x.CheckStatus = fmt::format(appmsg::kDownloadedTo, cand.Version, ring);
      x.LatestKnown = cand.Version;
    });
    notifyText(app_, fmt::format(appmsg::kNotifyDownloaded, stored->app.Name, cand.Version, ring));
    return {};
  }

  // The cause goes both to the application's status and to the job, which fails with the same
  // text.
  Status checkFailed(const Error& cause) {
    record([&](model::App& x) { x.CheckStatus = fmt::format(appmsg::kCheckFailed, cause.Message()); });
    return Failf(appmsg::kCheckFailed, cause.Message());
  }

  // One change of the record: fn, the check time and the link fingerprint; then the event.
  template <class Fn>
  void record(Fn&& fn) {
    // Changes the stored record and not the copy in a_, so edits made by others during a long
    // download are not overwritten.
    auto st = app_.Apps->Update(a_.ID, [&](model::App& x) -> Status {
      fn(x);
      x.LastChecked = app_.Now();
      // Stamps the last version only if it came from this very link; one from another source keeps
      // its Notes.
      if (!fingerprint_.empty() && !x.Versions.empty() && x.Versions.back().SourceURL == a_.Source.URL) {
        x.Versions.back().Notes = fingerprint_;
      }
      return {};
    });
    // The event goes out only when the change was really stored.
    if (st) app_.Events->Publish(model::EventKind::kApp, a_.ID);
  }

  void progress(int percent, const std::string& message) { app_.JobProgress(jobID_, percent, message); }

  App& app_;
  std::string jobID_;
  model::App a_;
  std::string fingerprint_;
};

}  // namespace

// Makes a published name fit for storing. A name that ends up empty, as when a link gives none,
// becomes "installer.exe".
std::string safeFile(const std::string& name) {
  std::string out = ReplaceUnsafeRuns(TrimSpace(name));
  return out.empty() ? "installer.exe" : out;
}

Status checkApp(App& app, const std::string& jobID, const std::string& appID) {
  auto a = app.Apps->Get(appID);
  if (!a) return std::unexpected(a.error());
  // Only the two fed source types are checked; NormalizeApp turns every other one into "manual".
  if (!fedSource(*a)) return Fail(appmsg::kManualApp);
  // Tested here so that single checks and the full sweep both obey the setting; the application's
  // record is not touched.
  if (!app.Settings().Internet) return Fail(appmsg::kInternetOff);
  return AppCheck(app, jobID, std::move(*a)).Run();
}

Status checkAllApps(App& app, const std::string& jobID) {
  // Applications with updates turned off are left out of the sweep. checkApp does not test the
  // mode, so they can still be checked one at a time.
  auto apps = app.Apps->Find(
      [](const model::App& a) { return !model::IsText(a.UpdateMode, model::UpdateMode::kOff) && fedSource(a); });
  const std::size_t n = apps.size();
  const std::size_t denom = n < 2 ? 1 : n;
  for (std::size_t i = 0; i < n && !app.Context().stop_requested(); ++i) {
    // With four applications the sweep reports 0, 25, 50 and 75. checkApp reports on the same job,
    // so the position is set again before each one.
    app.JobProgress(jobID, static_cast<int>(i * 100 / denom), fmt::format(appmsg::kProgressChecking, apps[i].Name));
    // One failed check is logged and the sweep goes on with the next application.
    if (auto st = checkApp(app, jobID, apps[i].ID); !st) app.Log.Warn(appmsg::kLogCheckAll, apps[i].Name, st.error());
  }
  app.JobProgress(jobID, 100, fmt::format(appmsg::kProgressCheckedAll, n));
  return {};
}

// Moves a pilot version to production once it has aged enough without a recorded failure.
void autoPromote(App& app) {
  const Time now = app.Now();
  for (const auto& a :
       app.Apps->Find([](const model::App& a) { return a.AutoPromoteDays > 0 && !a.PilotID.empty(); })) {
    const model::AppVersion* pilot = a.Version(a.PilotID);
    // With AutoPromoteDays at 7, a pilot qualifies from exactly 168 hours after it was added. A
    // PilotID that matches no version is skipped.
    if (!pilot || now.Sub(pilot->Added) < std::chrono::hours(24 * a.AutoPromoteDays)) continue;
    const Time added = pilot->Added;
    const std::string version = pilot->Version;
    // A single failed install of this version holds it back. Deployments created before the
    // version was added are ignored.
    bool failed = app.Deployments
                      ->First([&](const model::Deployment& d) {
                        if (!d.Created.After(added)) return false;
                        return std::any_of(d.Apps.begin(), d.Apps.end(), [&](const model::AppResult& r) {
                          return r.AppID == a.ID && r.Version == version && r.Status == "failed";
                        });
                      })
                      .has_value();
    if (failed) continue;
    // A refused promotion is logged and writes no audit entry; a later pass tries again.
    if (auto st = PromoteVersion(app, a.ID, a.PilotID, "production"); !st) {
      app.Log.Warn("auto-promote {}: {}", a.Name, st.error());
      continue;
    }
    AuditLog(app, appmsg::kSystemActor, appmsg::kAuditAutoPromote, a.Name, version);
  }
}

// Manual applications have no source to ask, so the age of the production version stands in for a
// check and sets a reminder as the status.
void versionWatch(App& app) {
  const Time now = app.Now();
  for (const auto& a : app.Apps->Find([](const model::App& a) {
         return model::IsText(a.Source.Type, model::SourceType::kManual) && a.VersionWatchDays > 0;
       })) {
    const model::AppVersion* prod = a.Version(a.ProductionID);
    // The limit itself does not count yet: at 30 days the reminder appears once more than 720
    // hours have passed.
    if (!prod || now.Sub(prod->Added) <= std::chrono::hours(24 * a.VersionWatchDays)) continue;
    const std::string status = fmt::format(appmsg::kReviewDue, prod->Version, a.VersionWatchDays);
    IgnoreError(app.Apps->Update(a.ID,
                                 [&](model::App& x) -> Status {
                                   x.CheckStatus = status;
                                   return {};
                                 }),
                "the next watch sets it again");
  }
}

// Connects the checks to the job runner and the two passes to housekeeping. For "app-check" the
// job's ref must be the application's ID. The callbacks hold a reference to app, which must
// outlive them.
void RegisterAppLibrary(App& app) {
  app.JobsRunner().Register("app-check", [&app](JobRun& r) { return checkApp(app, r.id, r.ref); });
  app.JobsRunner().Register("app-check-all", [&app](JobRun& r) { return checkAllApps(app, r.id); });
  app.Schedule().AddHousekeeping([&app] { autoPromote(app); });
  app.Schedule().AddHousekeeping([&app] { versionWatch(app); });
}

}  // namespace olvenk::core
