// User-facing texts of the application library and its update checks.
#pragma once

namespace olvenk::core::appmsg {

// Saving an application.
inline constexpr const char* kNeedName = "Give the application a name";
inline constexpr const char* kUnknownInstallerType = "unknown installer type {}";  // quoted type
// Given when the configuration text lacks "<Configuration", which includes an empty text.
inline constexpr const char* kOfficeNeedsConfig =
    "Office installs need a configuration. Use the Office builder to create one.";
inline constexpr const char* kLinkNotHTTPS = "Update links must start with https://";
inline constexpr const char* kBadWingetID = "Enter a winget package ID like Google.Chrome";
// Comes up only when saving an existing application, because a new one has no ID that its list
// could name.
inline constexpr const char* kSelfDependency = "An application cannot depend on itself";
// Names no dependency; the check stops at the first ID that cannot be read from the library.
inline constexpr const char* kMissingDependency = "A dependency no longer exists";

// Deleting an application (replies 409).
inline constexpr const char* kBuildInstallsApp = "Build {} installs this application. Remove it from the build first.";
// Holds the name of the first dependent application found, without quotes, so others may remain
// after that one is dealt with.
inline constexpr const char* kAppDependsOn = "{} depends on this application";

// Versions and rings.
inline constexpr const char* kDuplicateInstaller = "This installer is already stored as version {}";
// The ring text is matched with its letter case, so "Pilot" gets this answer as well.
inline constexpr const char* kBadRing = "ring must be production or pilot";
// Applies to deleting a version. Promoting another one moves the production ring away, after which
// the delete can succeed.
inline constexpr const char* kVersionInProduction = "This version is in production. Promote another version first.";
// QueueAppCheck returns this before any job is queued.
inline constexpr const char* kManualApp = "This application is updated by uploading new versions";

// Starter catalog.
inline constexpr const char* kUnknownStarter = "unknown starter application";
// Takes the entry's name. An entry counts as added when any application has its package ID, even
// under another name.
inline constexpr const char* kStarterAdded = "{} is already in your catalog";

// Job titles.
inline constexpr const char* kDownloadTitle = "Download {}";
// Title of a check that is asked for; the first check of a newly added application is titled with
// kDownloadTitle, though both queue "app-check".
inline constexpr const char* kCheckTitle = "Check {} for updates";
inline constexpr const char* kCheckAllTitle = "Check all applications for updates";

// Audit actions.
inline constexpr const char* kAuditCreate = "create app";
inline constexpr const char* kAuditUpdate = "update app";
inline constexpr const char* kAuditDelete = "delete app";
inline constexpr const char* kAuditUpload = "upload app version";
// Filled in only after the ring was accepted, giving for example "promote version to pilot".
inline constexpr const char* kAuditPromote = "promote version to {}";  // ring
inline constexpr const char* kAuditStarter = "add starter app";
inline constexpr const char* kAuditAutoPromote = "auto-promote";
inline constexpr const char* kSystemActor = "system";

// Update checks.
inline constexpr const char* kInternetOff = "Internet access is turned off in Settings \xE2\x86\x92 Updates";
inline constexpr const char* kCheckFailed = "Check failed: {}";
inline constexpr const char* kUpToDate = "Up to date";
inline constexpr const char* kAvailable = "Version {} is available";
inline constexpr const char* kDownloadFailed = "Download failed: {}";
// The order of the arguments matters: 2.1 and Pilot give "Downloaded 2.1 to Pilot".
inline constexpr const char* kDownloadedTo = "Downloaded {} to {}";  // version, ring word
inline constexpr const char* kReviewDue = "Review due: version {} is over {} days old";
// This word and the next are for display. PromoteVersion refuses them because of the capital
// letter, so they must not be passed as ring values.
inline constexpr const char* kRingProduction = "Production";
inline constexpr const char* kRingPilot = "Pilot";

// Update check progress.
inline constexpr const char* kProgressChecking = "Checking {}";  // link or application name
inline constexpr const char* kProgressCheckingWinget = "Checking winget for {}";
inline constexpr const char* kProgressAlreadyUpToDate = "Already up to date";
inline constexpr const char* kProgressAlreadyHave = "Already have {}";
inline constexpr const char* kProgressNotAutomatic = "New version {} available (download not automatic)";
inline constexpr const char* kProgressDownloading = "Downloading {}";
inline constexpr const char* kProgressDownloaded = "Downloaded {} MB of {}";
inline constexpr const char* kProgressCheckedAll = "Checked {} applications";

// Notifications.
inline constexpr const char* kNotifyAvailable = "OLVENK: {} {} is available. Download it from Applications.";
inline constexpr const char* kNotifyDownloaded = "OLVENK: {} {} downloaded and placed in {}.";

// Log lines.
inline constexpr const char* kLogCheckAll = "update check {}: {}";
// Takes the number of blobs actually deleted; failed removals are not counted in it.
inline constexpr const char* kLogCollected = "removed {} unused installer files";

}  // namespace olvenk::core::appmsg
