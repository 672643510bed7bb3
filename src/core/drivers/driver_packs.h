// Driver packs: vendor catalogs and their caches, catalog pack downloads, uploads and updates.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "base/time.h"
#include "drivers/catalog/catalog.h"
#include "model/device.h"
#include "model/driver.h"
#include "model/views.h"

namespace olvenk::core {

class App;

// The published paths of the vendor catalogs below their configured hosts (core::Outbound).
inline constexpr std::string_view kDellCatalogPath = "/catalog/DriverPackCatalog.cab";
inline constexpr std::string_view kHPCatalogPath = "/downloads/driverpackcatalog/HPClientDriverPackCatalog.cab";
inline constexpr std::string_view kLenovoCatalogPath = "/cdrt/td/catalogv2.xml";

// The vendors with a catalog, in the order they are listed and refreshed.
inline constexpr std::string_view kCatalogVendors[] = {"dell", "hp", "lenovo"};

// The loaded vendor catalogs, one per vendor. A catalog is replaced whole and never changed in
// place, so readers on any thread keep a consistent copy for as long as they hold it.
class LoadedCatalogs {
 public:
  // The vendor's catalog, or null when none is loaded.
  std::shared_ptr<const catalog::Catalog> Get(std::string_view vendor) const;
  // Replaces the catalog of c->Vendor.
  void Set(std::shared_ptr<const catalog::Catalog> c);

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<const catalog::Catalog>, std::less<>> byVendor_;
};

// What the driver packs keep for the life of the application.
struct DriverPackState {
  LoadedCatalogs catalogs;
  std::mutex addMu;  // one pack per catalog key, even when two requests race
};

// The driver pack state of this application (one per App; created on first use).
DriverPackState& DriverPacks(App& app);

// Sets up the driver packs of a freshly opened application: fresh state, the catalog caches
// loaded, the job bodies "catalog-refresh", "driver-download" and "driver-check-all", and the
// automatic fetch run at every check-in.
void RegisterDriverPacks(App& app);

// The loaded catalog of a vendor, or null.
std::shared_ptr<const catalog::Catalog> Catalog(App& app, std::string_view vendor);

// The cache file of a vendor's catalog: "catalog-<vendor>.json" in the record folder.
std::string CatalogCachePath(App& app, std::string_view vendor);
// Loads every catalog cache file that exists and decodes; others are ignored.
void loadCatalogCache(App& app);

using CatalogStatus = model::CatalogStatus;
// One status per vendor, in the order dell, hp, lenovo.
std::vector<CatalogStatus> CatalogStatuses(App& app);

// The "catalog-refresh" job body: downloads ("Downloading the Dell catalog", ...), unpacks and
// parses the catalogs of the vendor, or of all three when vendor is empty or "all"; each one
// read is cached (mode 0640) and replaces the loaded one, and "driver" is published. Fails with
// the Internet-off message, with "unknown vendor %q" at once, or with the failures noted per
// vendor ("hp: <cause>") joined by "; " after the others were tried.
Status refreshCatalog(App& app, const std::string& jobID, const std::string& vendor);

// Search of the loaded catalogs (of one vendor when vendor is not empty), at most 200 per
// vendor and 200 in all, dell first, then hp, then lenovo.
std::vector<catalog::Entry> SearchCatalog(App& app, std::string_view vendor, std::string_view query,
                                          std::string_view os);

// The entry whose key is exactly key. Fails with "bad catalog key" (no ":"), "the %s catalog
// is not loaded yet; refresh catalogs first" or "model not found in the catalog".
Result<catalog::Entry> findCatalogEntry(App& app, std::string_view key);

// The pack of a catalog entry: the existing one with that catalog key, or a new one
// ("Queued for download"); either way a "driver-download" job is queued for it. Fails with
// findCatalogEntry's errors.
Result<model::DriverPack> AddCatalogPack(App& app, const std::string& key);

// The "driver-download" job body: downloads the pack's catalog entry into the content store,
// checked against the catalog's SHA-256, and adds it as a version (production when the pack
// has none or publishes at once, else pilot), keeping at most 3 versions besides those in a
// ring, then collects unreferenced blobs. An entry already downloaded sets "Up to date"; one
// without a SHA-256 whose link is not https is refused (the agent runs what it unpacks). Any
// failure leaves the versions as they were and the status "Download failed: <cause>"; the
// store's not-found error and the Internet-off message end it before anything changes.
Status downloadDriverPack(App& app, const std::string& jobID, const std::string& packID);

// Sets the pack's status line and last check time and publishes "driver"; a missing pack is
// ignored.
void setPackStatus(App& app, const std::string& packID, const std::string& text);

// Stores an uploaded package (at most 16 GiB, streamed) as the pack's production version:
// version is the given text or the day's date ("2024.05.17"); the file name is made safe.
// Manual packs, and packs without one, get the extraction command for the file. Fails with
// the store's not-found error or the content store's errors (nothing changes then).
Result<model::DriverPack> AddDriverUpload(App& app, const std::string& packID, Reader& upload,
                                          const std::string& fileName, const std::string& version);

// The "driver-check-all" job body: refreshes all catalogs (a failure is only logged), then,
// for each catalog pack whose update mode is not "off" and whose entry has a link no version
// came from, notes "Version %s is available" ("notify") or queues its download. Never fails.
Status checkAllDrivers(App& app, const std::string& jobID);

// The automatic fetch for a machine that checked in, when the settings allow it: nothing when
// a pack already matches it; else the pack of its catalog entry is added, or, when its
// vendor's catalog is not loaded, a "catalog-refresh" job for that vendor is queued.
void AutoFetchDrivers(App& app, const model::Hardware& hw);

// A model seen on recent devices that no pack matches.
using UnknownModel = model::UnknownModel;
// Devices seen in the last 30 days with a model and no matching pack for the driver OS,
// grouped by manufacturer and model (sorted by them).
std::vector<UnknownModel> UnknownModels(App& app);

// The link with every byte that may not appear in a URL percent-encoded (spaces, quotes,
// controls, bytes over 127, "%" not starting an escape); reserved characters and existing
// escapes are kept, so encoding twice changes nothing.
std::string EncodeLink(std::string_view link);

}  // namespace olvenk::core
