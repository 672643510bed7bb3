// Update checks of the application library: the "app-check" and "app-check-all" job bodies and
// the daily housekeeping passes (automatic promotion of pilots, review reminders).
#pragma once

#include <string>

#include "base/error.h"

namespace olvenk::core {

class App;

// Registers the two job bodies and the two housekeeping passes with the application's job
// runner and scheduler. Called once while the application is put together.
void RegisterAppLibrary(App& app);

// The "app-check" body: finds the newest installer of a "winget" or "url" application and, by
// its update mode, reports it ("notify" with a version stored) or stores it as a new version
// (pilot, or production for "publish" and for the first version). Manual applications fail
// with "This application is updated by uploading new versions", and every check fails with
// "Internet access is turned off in Settings → Updates" while that is off. A failed lookup
// ends with "Check failed: <cause>", a failed download or store with "Download failed:
// <cause>"; both are also left in checkStatus. Runs for at most 2 hours and stops with the
// application. A failed check never changes the stored versions (except the fingerprint of a
// link's last version).
Status checkApp(App& app, const std::string& jobID, const std::string& appID);
// A file name for a downloaded installer: unsafe runs replaced by "_", "installer.exe" when empty.
std::string safeFile(const std::string& name);
// The "app-check-all" body: checks, one after the other within this job, every application
// whose update mode is not "off" and whose source is not manual; failures are logged and the
// job succeeds.
Status checkAllApps(App& app, const std::string& jobID);

// Promotes each pilot version that has been in pilot for the application's autoPromoteDays and
// has not failed in any deployment created since it was added; audits "auto-promote".
void autoPromote(App& app);
// Marks manual applications whose production version is older than their versionWatchDays with
// "Review due: version %s is over %d days old" (no event, lastChecked unchanged).
void versionWatch(App& app);

}  // namespace olvenk::core
