// The operations behind the driver routes of the management API, and their reply bodies.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/drivers/driver_packs.h"
#include "model/driver.h"
#include "model/system.h"
#include "model/views.h"

namespace olvenk::core {

class App;

// "GET /api/drivers": every pack sorted by manufacturer, then model, and the catalog statuses.
model::DriverList ListDrivers(App& app);

// Every element split at ",", each piece trimmed and upper-cased, empty pieces dropped.
std::vector<std::string> cleanKeys(const std::vector<std::string>& keys);

// "POST /api/drivers": a manual pack from the body. Manufacturer and model are trimmed and
// both required ("Enter the manufacturer and model"); the ID, versions and the rings that
// would name them are dropped; match keys cleaned; os "any" and update mode "off" when empty
// (an unknown update mode counts as empty). Publishes "driver".
Result<model::DriverPack> CreateDriverPack(App& app, model::DriverPack body);

// "PUT /api/drivers/{id}": in one change, non-blank manufacturer and model (trimmed), the
// cleaned match keys (always), a known update mode, non-empty os and extraction command, a
// production version that names one of the pack's versions, and the pilot (cleared when
// empty, taken when it names a version, else left). Fails with the store's not-found error.
Result<model::DriverPack> UpdateDriverPack(App& app, const std::string& id, const model::DriverPack& body);

// "DELETE /api/drivers/{id}": deletes the pack (its blobs wait for garbage collection),
// audits "delete driver pack" by actor and publishes "driver". Fails with not-found.
Status DeleteDriverPack(App& app, const std::string& id, const std::string& actor);

// "POST /api/drivers/{id}/check": queues "Update drivers for <model>" for a catalog pack;
// fails with not-found or, for a pack without a catalog key, "This pack was uploaded by hand;
// upload a new version to update it".
Result<model::Job> CheckDriverPack(App& app, const std::string& id);

// "GET /api/drivers/catalog": SearchCatalog with each entry marked when a pack has its key.
std::vector<model::CatalogHit> SearchCatalogMarked(App& app, std::string_view vendor, std::string_view query,
                                                   std::string_view os);

// "POST /api/drivers/catalog/refresh": queues "Refresh driver catalogs" for all vendors.
model::Job RefreshCatalogs(App& app);

// "POST /api/drivers/catalog/add".
struct CatalogAddRequest {
  std::vector<std::string> keys;  // catalog keys
  std::string models;             // one model per line
  std::string os;                 // the settings' driver OS when blank
};
// Adds the pack of every key, then of the first search result of every non-blank line.
model::CatalogAddResult AddFromCatalog(App& app, const CatalogAddRequest& req);

}  // namespace olvenk::core
