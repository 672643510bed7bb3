// The driver routes' operations.
#include "core/drivers/driver_packs_api.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "base/strings.h"
#include "core/app.h"
#include "core/lifecycle/audit.h"
#include "core/drivers/messages.h"
#include "model/json.h"

namespace olvenk::core {
namespace {

namespace dm = drivermsg;

// Carries out the driver pack requests of the management API against the pack store, the loaded
// catalogs and the job queue. Creating, updating and deleting write the store first and publish a
// driver event only after that succeeds, so a refused change is not announced. Downloads and
// catalog refreshes do not run within the request: they are queued as jobs, and the caller gets
// the job or the pack back at once.
bool knownUpdateMode(std::string_view m) { return model::FromText<model::UpdateMode>(m).has_value(); }

}  // namespace

model::DriverList ListDrivers(App& app) {
  model::DriverList out{app.Drivers->All(), CatalogStatuses(app)};
  // Packs with equal manufacturer and model keep the order the store gave them.
  std::stable_sort(out.Packs.begin(), out.Packs.end(), [](const model::DriverPack& a, const model::DriverPack& b) {
    return std::tie(a.Manufacturer, a.Model) < std::tie(b.Manufacturer, b.Model);
  });
  return out;
}

// For example, {"20xw, 20xx", ","} gives {"20XW", "20XX"}. Order is kept and duplicates are not
// removed.
std::vector<std::string> cleanKeys(const std::vector<std::string>& keys) {
  std::vector<std::string> out;
  for (const auto& k : keys) {
    for (const auto& piece : Split(k, ",")) {
      std::string key = ToUpper(TrimSpace(piece));
      if (!key.empty()) out.push_back(std::move(key));
    }
  }
  return out;
}

Result<model::DriverPack> CreateDriverPack(App& app, model::DriverPack body) {
  body.Manufacturer = std::string(TrimSpace(body.Manufacturer));
  body.Model = std::string(TrimSpace(body.Model));
  if (body.Manufacturer.empty() || body.Model.empty()) return Fail(dm::kEnterManufacturerModel);
  body.ID.clear();
  body.Versions.clear();
  // With the versions gone, rings would name nothing (and a pack with a ring counts as published).
  body.ProductionID.clear();
  body.PilotID.clear();
  body.Source = "manual";
  body.MatchKeys = cleanKeys(body.MatchKeys);
  if (body.OS.empty()) body.OS = "any";
  // An unknown mode is replaced here because a new pack has no earlier value to keep;
  // UpdateDriverPack leaves the stored mode alone instead.
  if (!knownUpdateMode(body.UpdateMode)) body.UpdateMode = model::Text(model::UpdateMode::kOff);
  body.Created = app.Now();
  if (auto st = app.Drivers->Put(body); !st) return std::unexpected(st.error());
  app.Events->Publish(model::EventKind::kDriver, body.ID);
  return body;
}

Result<model::DriverPack> UpdateDriverPack(App& app, const std::string& id, const model::DriverPack& body) {
  auto p = app.Drivers->Update(id, [&](model::DriverPack& x) -> Status {
    if (auto m = TrimSpace(body.Model); !m.empty()) x.Model = std::string(m);
    if (auto m = TrimSpace(body.Manufacturer); !m.empty()) x.Manufacturer = std::string(m);
    // Unlike the fields around it, an empty list is not read as "unchanged": a caller that leaves
    // the keys out clears them.
    x.MatchKeys = cleanKeys(body.MatchKeys);
    if (knownUpdateMode(body.UpdateMode)) x.UpdateMode = body.UpdateMode;
    if (!body.OS.empty()) x.OS = body.OS;
    if (!body.ExtractCmd.empty()) x.ExtractCmd = body.ExtractCmd;
    if (!body.ProductionID.empty() && x.Version(body.ProductionID)) x.ProductionID = body.ProductionID;
    // Empty means different things for the two rings: an empty production ID keeps the current
    // version, while an empty pilot ID ends the pilot.
    if (body.PilotID.empty()) {
      x.PilotID.clear();
    } else if (x.Version(body.PilotID)) {
      x.PilotID = body.PilotID;
    }
    return {};
  });
  if (!p) return std::unexpected(p.error());
  app.Events->Publish(model::EventKind::kDriver, id);
  return *p;
}

Status DeleteDriverPack(App& app, const std::string& id, const std::string& actor) {
  // Deleting first means an unknown ID leaves neither an audit entry nor an event.
  if (auto st = app.Drivers->Delete(id); !st) return st;
  AuditLog(app, actor, dm::kAuditDelete, id);
  app.Events->Publish(model::EventKind::kDriver, id);
  return {};
}

Result<model::Job> CheckDriverPack(App& app, const std::string& id) {
  auto p = app.Drivers->Get(id);
  if (!p) return std::unexpected(p.error());
  // Without a catalog key the job would have no entry to download, so the request is refused
  // before anything is queued.
  if (p->CatalogKey.empty()) return Fail(dm::kUploadedByHand);
  return app.Enqueue("driver-download", fmt::format(dm::kUpdateTitle, p->Model), p->ID);
}

std::vector<model::CatalogHit> SearchCatalogMarked(App& app, std::string_view vendor, std::string_view query,
                                                   std::string_view os) {
  // Collecting the keys once makes each hit a set lookup rather than another pass over all packs.
  std::set<std::string, std::less<>> keys;
  for (const auto& p : app.Drivers->All()) {
    if (!p.CatalogKey.empty()) keys.insert(p.CatalogKey);
  }
  std::vector<model::CatalogHit> out;
  for (auto& e : SearchCatalog(app, vendor, query, os)) {
    // Must be looked up before the next line moves the entry, and its key with it, into the
    // result.
    bool added = keys.contains(e.Key);
    out.push_back(model::CatalogHit{std::move(e), added});
  }
  return out;
}

model::Job RefreshCatalogs(App& app) { return app.Enqueue("catalog-refresh", dm::kRefreshTitle, "all"); }

model::CatalogAddResult AddFromCatalog(App& app, const CatalogAddRequest& req) {
  model::CatalogAddResult r;
  // A failing key is noted with its cause, as in "x: bad catalog key", and the remaining keys are
  // still tried. A pack that already existed is listed as added too.
  for (const auto& key : req.keys) {
    auto p = AddCatalogPack(app, key);
    if (p) {
      r.Added.push_back(p->Model);
    } else {
      r.NotFound.push_back(key + ": " + p.error().Message());
    }
  }
  std::string os(TrimSpace(req.os));
  if (os.empty()) os = app.Settings().DriverOS;
  for (const auto& raw : Split(req.models, "\n")) {
    std::string line(TrimSpace(raw));
    if (line.empty()) continue;
    // With no vendor given, a line that matches several vendors takes the first in search order,
    // so a Dell entry wins over an HP one.
    auto found = SearchCatalog(app, "", line, os);
    if (found.empty()) {
      r.NotFound.push_back(line);
      continue;
    }
    if (auto p = AddCatalogPack(app, found.front().Key)) r.Added.push_back(p->Model);
  }
  return r;
}

}  // namespace olvenk::core
