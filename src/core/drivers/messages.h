// User-facing texts and log lines of the driver packs and vendor catalogs.
#pragma once

namespace olvenk::core::drivermsg {

inline constexpr const char* kInternetOff = "Internet access is turned off in Settings \xE2\x86\x92 Updates";
inline constexpr const char* kUnknownVendor = "unknown vendor {}";  // the vendor in double quotes
inline constexpr const char* kBadCatalogKey = "bad catalog key";
inline constexpr const char* kCatalogNotLoaded = "the {} catalog is not loaded yet; refresh catalogs first";
inline constexpr const char* kModelNotInCatalog = "model not found in the catalog";
inline constexpr const char* kEnterManufacturerModel = "Enter the manufacturer and model";
// A pack that could be neither checked against a hash nor fetched over TLS is not downloaded.
inline constexpr const char* kUncheckedLink =
    "the catalog gives no SHA-256 for {} and its link is not https; download it and upload it by hand";
inline constexpr const char* kUploadedByHand = "This pack was uploaded by hand; upload a new version to update it";

// Job progress.
inline constexpr const char* kDownloadingCatalog = "Downloading the {} catalog";
inline constexpr const char* kDownloadedMB = "Downloaded {} MB";

// Job titles.
inline constexpr const char* kRefreshTitle = "Refresh driver catalogs";
inline constexpr const char* kLoadCatalogTitle = "Load the {} driver catalog";
inline constexpr const char* kDownloadTitle = "Download drivers for {}";
inline constexpr const char* kUpdateTitle = "Update drivers for {}";

// Pack status lines.
inline constexpr const char* kQueuedForDownload = "Queued for download";
inline constexpr const char* kUpToDate = "Up to date";
inline constexpr const char* kDownloading = "Downloading {}";
inline constexpr const char* kDownloadFailed = "Download failed: {}";
inline constexpr const char* kDownloaded = "Downloaded {}";
inline constexpr const char* kUploaded = "Uploaded {}";
inline constexpr const char* kVersionAvailable = "Version {} is available";

// Audit action of a deleted pack.
inline constexpr const char* kAuditDelete = "delete driver pack";

// Log lines.
inline constexpr const char* kLogCatalogLoaded = "{} driver catalog loaded: {} models";
inline constexpr const char* kLogCatalogRefresh = "catalog refresh: {}";
inline constexpr const char* kLogAutoFetch = "auto-fetching drivers for {} {}";
inline constexpr const char* kLogAutoFetchFailed = "automatic driver fetch failed: {}";

}  // namespace olvenk::core::drivermsg
