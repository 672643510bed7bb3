// The application library: saving and deleting applications, installer versions and their
// rings (production and pilot), pruning, garbage collection of installer blobs and the starter
// catalog. Every change publishes "app" with the application's ID. They reach the application
// only through LibraryEnv (an App converts to it).
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "base/time.h"
#include "core/errors.h"
#include "core/library/env.h"
#include "core/library/starter_catalog.h"
#include "model/app.h"
#include "model/system.h"

namespace olvenk::core {

// A refusal because the record is still in use is tagged kInUse (core/errors.h; the routes
// answer 409). Records that do not exist fail with the store's not-found error (store::kNotFound,
// answered 404); every other error of this file is a plain message (answered 400).

// Checks an application sent by a client and fills its defaults, in place, stopping at the
// first error: an empty name (after trimming) fails with "Give the application a name"; an
// installer type outside exe, msi, msix, ps1, zip, office fails ("" becomes "exe"); "office"
// needs an officeXml holding "<Configuration"; a "url" source needs an https link and a
// "winget" source a valid package ID, any other source type becomes "manual". Missing success
// codes, phase, time-out, update mode, arch, reboot, detection type and keepVersions get their
// defaults (0/3010/1641, 2, 30, "off", "x64", "end", "none", 3).
Status NormalizeApp(model::App& a);

// All applications by phase, then by name without regard to letter case.
std::vector<model::App> ListApps(const LibraryEnv& env);
// Names of the builds whose application list holds id, in the store's order (empty: none).
std::vector<std::string> AppUsedBy(const LibraryEnv& env, const std::string& id);

// Normalizes body, checks its dependencies ("A dependency no longer exists"), stores it as a
// new application without any versions or rings, queues its first "app-check" when it has an
// update source and Internet access is on, audits "create app" for actor and publishes.
Result<model::App> CreateApp(const LibraryEnv& env, model::App body, const std::string& actor);
// Normalizes body and replaces the stored application with it, keeping the stored ID, versions,
// rings, created time and check results; versions are not pruned here. Fails like CreateApp,
// also with "An application cannot depend on itself", and with not-found for an unknown id.
Result<model::App> UpdateApp(const LibraryEnv& env, const std::string& id, model::App body, const std::string& actor);
// Deletes an application no build installs and no application depends on (refusals tagged
// kInUse name the first build, then the first dependent application). Its blobs are left for
// the next garbage collection.
Status DeleteApp(const LibraryEnv& env, const std::string& id, const std::string& actor);

// An installer to store as a new version.
struct NewVersion {
  std::string fileName;        // made safe with content::SafeName before it is stored
  std::string version;         // trimmed; empty: the day's date as YYYY.MM.DD
  std::string origin;          // "upload", "winget" or "url"
  std::string sourceURL;       // empty for uploads
  std::string expectedSHA256;  // when set, other bytes fail the store
  std::string silentArgs;
  bool publish = false;  // straight to production
};
struct AddedVersion {
  model::App app;
  model::AppVersion version;
};

// Streams installer into the content store (at most 16 GiB; "file is larger than the 16384 MB
// limit", or "download failed verification: expected SHA-256 %s, got %s" on a hash mismatch),
// then in one change of the record: refuses bytes already stored ("This installer is already
// stored as version %s"), appends the version, puts it in production (first version, or
// publish) or in pilot (replacing the earlier pilot), takes the installer type from the file
// name (.msi, .msix/.appx, .ps1, .zip; never for "office"), raises latestKnown and prunes. A
// failure leaves the record as it was; a stored blob stays for garbage collection.
Result<AddedVersion> AddAppVersion(const LibraryEnv& env, const std::string& appID, Reader& installer,
                                   const NewVersion& v);
// The upload route: AddAppVersion with origin "upload", then the notes (when not empty) in a
// second change, and the audit entry "upload app version". Returns the version without notes.
Result<model::AppVersion> UploadAppVersion(const LibraryEnv& env, const std::string& appID, Reader& installer,
                                           const std::string& fileName, const std::string& version,
                                           const std::string& notes, bool publish, const std::string& actor);
// Trims the oldest versions outside the rings until keepVersions (3 when below 1) remain, in
// place; versions in a ring are never dropped, so more may remain. Kept versions end up oldest
// first.
void pruneVersions(model::App& a);
// Puts a version in ring "production" (clearing pilot when it named the same version) or
// "pilot"; any other ring text, letter case included, fails with "ring must be production or
// pilot". An unknown application or version fails with not-found. With an actor, audits
// "promote version to <ring>".
Result<model::App> PromoteVersion(const LibraryEnv& env, const std::string& appID, const std::string& versionID,
                                  const std::string& ring, const std::string& actor = "");
// Removes a version that is not in production ("This version is in production. Promote another
// version first."), clearing pilot when it named it, then collects garbage.
Result<model::App> DeleteVersion(const LibraryEnv& env, const std::string& appID, const std::string& versionID);

// Queues "app-check" for one application ("Check <name> for updates"); the job already queued
// or running for it when there is one. Manual applications fail with "This application is
// updated by uploading new versions".
Result<model::Job> QueueAppCheck(const LibraryEnv& env, const std::string& id);
// Queues (or returns the pending) "app-check-all".
model::Job QueueAllAppsCheck(const LibraryEnv& env);

// The starter catalog with enabled filled in from the library.
std::vector<StarterApp> StarterCatalog(const LibraryEnv& env);
// Adds a starter entry as a "winget" application in "download" mode and queues its first
// download when Internet access is on. Fails with "unknown starter application" and "%s is
// already in your catalog".
Result<model::App> AddStarterApp(const LibraryEnv& env, const std::string& key, const std::string& actor);

// Removes installer blobs that no application or driver pack version references and that were
// last modified more than an hour ago; returns how many were removed. Failures to remove are
// logged and skipped.
int collectGarbage(const LibraryEnv& env);
// Names of the blob files under the content store's "store" folder (64 lower-case hex digits),
// sorted; unreadable entries are skipped and a missing folder gives an empty list.
std::vector<std::string> listBlobs(const LibraryEnv& env);

// The day of t as a version text: four-digit year, two-digit month and day joined by dots.
std::string DayVersion(const Time& t);

}  // namespace olvenk::core
