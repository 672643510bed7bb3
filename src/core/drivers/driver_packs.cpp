// Vendor catalogs, catalog packs, downloads, uploads, update checks and the automatic fetch.
#include "core/drivers/driver_packs.h"

#include <algorithm>
#include <exception>

#include "base/strings.h"
#include "content/store.h"
#include "core/app.h"
#include "core/library/apps.h"
#include "core/drivers/messages.h"
#include "core/drivers/limits.h"
#include "core/boot/wimboot.h"
#include "deploy/driver_match.h"
#include "drivers/catalog/parsers.h"
#include "drivers/unpack/extract_cab.h"
#include "model/json.h"
#include "platform/file_info.h"
#include "platform/files.h"
#include "store/ids.h"

namespace olvenk::core {
namespace {

namespace dm = drivermsg;

// Keeps vendor driver catalogs and turns their entries into stored driver packs. Catalogs are
// downloaded, parsed, written to a cache file and held in memory per vendor; searches, model
// lookups and pack downloads read the memory copy. A pack added from a catalog is saved first and
// filled by a queued driver-download job, which finds its entry again through CatalogKey. Update
// checks and the automatic fetch lead into that same job. RegisterDriverPacks has to run first,
// since it loads the cache and registers the job handlers.
bool knownVendor(std::string_view v) {
  return std::find(std::begin(kCatalogVendors), std::end(kCatalogVendors), v) != std::end(kCatalogVendors);
}

// The catalog address of a vendor; "" for a vendor without a catalog.
std::string catalogURL(App& app, std::string_view vendor) {
  const Outbound& o = app.OutboundHosts();
  if (vendor == catalog::kDell) return o.dellCatalogBase + std::string(kDellCatalogPath);
  if (vendor == catalog::kHP) return o.hpCatalogBase + std::string(kHPCatalogPath);
  if (vendor == catalog::kLenovo) return o.lenovoCatalogBase + std::string(kLenovoCatalogPath);
  return {};
}

// "Dell", "Hp", "Lenovo": the key with its first letter in upper case.
std::string titleCase(std::string_view s) {
  std::string out(s);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

// The maker's name written on new catalog packs.
std::string vendorDisplayName(std::string_view vendor) {
  if (vendor == catalog::kDell) return "Dell";
  if (vendor == catalog::kHP) return "HP";
  if (vendor == catalog::kLenovo) return "Lenovo";
  return std::string(vendor);
}

// Anything that is not Dell or HP goes to the Lenovo parser, so the vendor must be checked before;
// refreshCatalog does so by refusing a vendor without a catalog address.
Result<catalog::Catalog> parseCatalog(App& app, std::string_view vendor, std::string_view xml) {
  if (vendor == catalog::kDell) return catalog::ParseDell(xml, app.OutboundHosts().dellCatalogBase);
  if (vendor == catalog::kHP) return catalog::ParseHP(xml);
  return catalog::ParseLenovo(xml);
}

// Downloads, unpacks and parses one vendor's catalog.
Result<catalog::Catalog> fetchCatalog(App& app, std::string_view vendor, const std::string& url) {
  feed::Client client = updateClient(app);
  auto body = client.Fetch(feed::Context::WithTimeout(kCatalogDeadline, app.Context()), url);
  if (!body) return std::unexpected(body.error());
  std::string xml = std::move(*body);
  if (ToLower(url).ends_with(".cab")) {
    auto file = unpack::ExtractFirstFromCAB(Bytes(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size()));
    if (!file) return std::unexpected(file.error());
    xml = std::move(file->data);
  }
  return parseCatalog(app, vendor, xml);
}

// Writes the cache file through a temporary file; failures are ignored (the catalog stays
// loaded in memory and is written again at the next refresh).
void writeCatalogCache(App& app, const catalog::Catalog& c) {
  const std::string path = CatalogCachePath(app, c.Vendor);
  const std::string tmp = path + ".tmp";
  // Each step runs once the one before has worked, and the rename comes last, so a failed write
  // leaves the previous cache file in place.
  if (!platform::WriteFileSync(tmp, model::ToJSON<model::VendorCatalog>(c), 0640) || !platform::Chmod(tmp, 0640) ||
      !platform::Rename(tmp, path)) {
    IgnoreError(platform::Remove(tmp),
                "the cache is written again at the next refresh; the catalog stays loaded in memory");
  }
}

// The download address, not the version text, decides whether a version is already here. Uploads
// carry no address and so do not count.
bool hasVersionFrom(const model::DriverPack& p, const std::string& url) {
  return std::any_of(p.Versions.begin(), p.Versions.end(),
                     [&](const model::DriverVersion& v) { return v.SourceURL == url; });
}

void publishDriver(App& app, const std::string& id) { app.Events->Publish(model::EventKind::kDriver, id); }

}  // namespace

// ---- state ----

std::shared_ptr<const catalog::Catalog> LoadedCatalogs::Get(std::string_view vendor) const {
  // The lock covers the lookup alone. The shared pointer keeps a catalog alive for its reader
  // while Set puts a newer one in its place.
  std::lock_guard lk(mu_);
  auto it = byVendor_.find(vendor);
  return it == byVendor_.end() ? nullptr : it->second;
}

void LoadedCatalogs::Set(std::shared_ptr<const catalog::Catalog> c) {
  std::lock_guard lk(mu_);
  byVendor_[c->Vendor] = std::move(c);
}

DriverPackState& DriverPacks(App& app) { return app.DriverPackData(); }

// The handlers and the hook hold app by reference, so app must outlive them. The job's ref is a
// vendor or "all" for a refresh and a pack ID for a download.
void RegisterDriverPacks(App& app) {
  loadCatalogCache(app);
  JobRunner& jobs = app.JobsRunner();
  jobs.Register("catalog-refresh", [&app](JobRun& r) { return refreshCatalog(app, r.id, r.ref); });
  jobs.Register("driver-download", [&app](JobRun& r) { return downloadDriverPack(app, r.id, r.ref); });
  jobs.Register("driver-check-all", [&app](JobRun& r) { return checkAllDrivers(app, r.id); });
  app.SetAutoFetchHook([&app](const model::Hardware& hw) {
    if (app.Context().stop_requested()) return;
    // The hook runs on a thread of its own (counted by its caller): nothing may escape it.
    try {
      AutoFetchDrivers(app, hw);
    } catch (const std::exception& e) {
      app.Log.Error(dm::kLogAutoFetchFailed, e.what());
    } catch (...) {
      app.Log.Error(dm::kLogAutoFetchFailed, "unknown failure");
    }
  });
}

std::shared_ptr<const catalog::Catalog> Catalog(App& app, std::string_view vendor) {
  return DriverPacks(app).catalogs.Get(vendor);
}

// ---- catalogs ----

std::string CatalogCachePath(App& app, std::string_view vendor) {
  return app.Boot.DataDir + "/db/catalog-" + std::string(vendor) + ".json";
}

void loadCatalogCache(App& app) {
  for (std::string_view vendor : kCatalogVendors) {
    auto text = platform::ReadFile(CatalogCachePath(app, vendor));
    // A missing or unreadable cache is skipped, leaving that vendor unloaded until a refresh.
    if (!text) continue;
    auto c = std::make_shared<catalog::Catalog>();
    if (!model::FromJSON<model::VendorCatalog>(*text, *c)) continue;
    // The file's own vendor value is overridden, because Set files the catalog under this field.
    c->Vendor = std::string(vendor);
    DriverPacks(app).catalogs.Set(std::move(c));
  }
}

// Models comes from memory and Updated from the cache file, so after a failed cache write the
// count is new while the time is still the old one.
std::vector<CatalogStatus> CatalogStatuses(App& app) {
  std::vector<CatalogStatus> out;
  for (std::string_view vendor : kCatalogVendors) {
    CatalogStatus s;
    s.Vendor = std::string(vendor);
    if (auto c = Catalog(app, vendor)) s.Models = static_cast<std::int64_t>(c->Entries.size());
    if (auto info = platform::Stat(CatalogCachePath(app, vendor))) s.Updated = info->ModTime();
    out.push_back(std::move(s));
  }
  return out;
}

// A vendor whose download or parsing fails is noted and the loop goes on, so the others can still
// load. The job then ends in failure with the messages joined, even if other vendors worked.
Status refreshCatalog(App& app, const std::string& jobID, const std::string& vendor) {
  if (!app.Settings().Internet) return Fail(dm::kInternetOff);
  std::vector<std::string> vendors;
  if (vendor.empty() || vendor == "all") {
    vendors.assign(std::begin(kCatalogVendors), std::end(kCatalogVendors));
  } else {
    vendors.push_back(vendor);
  }
  std::vector<std::string> failures;
  for (std::size_t i = 0; i < vendors.size(); ++i) {
    const std::string& v = vendors[i];
    const std::string url = catalogURL(app, v);
    if (url.empty()) return Failf(dm::kUnknownVendor, Quote(v));
    // Counts the vendors already handled: with three of them the steps report 0, 33 and 66
    // percent.
    app.JobProgress(jobID, static_cast<int>(i * 100 / vendors.size()),
                    fmt::format(dm::kDownloadingCatalog, titleCase(v)));
    auto c = fetchCatalog(app, v, url);
    if (!c) {
      failures.push_back(v + ": " + c.error().Message());
      continue;
    }
    auto loaded = std::make_shared<const catalog::Catalog>(std::move(*c));
    writeCatalogCache(app, *loaded);
    DriverPacks(app).catalogs.Set(loaded);
    app.Log.Info(dm::kLogCatalogLoaded, v, loaded->Entries.size());
  }
  publishDriver(app, "");
  if (!failures.empty()) return Fail(Join(failures, "; "));
  return {};
}

// The limit applies to each vendor and again to the joined list, so vendors early in
// kCatalogVendors fill it first. An empty vendor searches all loaded catalogs.
std::vector<catalog::Entry> SearchCatalog(App& app, std::string_view vendor, std::string_view query,
                                          std::string_view os) {
  std::vector<catalog::Entry> out;
  for (std::string_view v : kCatalogVendors) {
    if (!vendor.empty() && v != vendor) continue;
    auto c = Catalog(app, v);
    if (!c) continue;
    auto found = c->Search(query, os, kCatalogSearchLimit);
    out.insert(out.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }
  if (out.size() > static_cast<std::size_t>(kCatalogSearchLimit)) out.resize(kCatalogSearchLimit);
  return out;
}

// The text before the first colon picks the catalog, then the whole key is compared: "dell:x:1" is
// sought under "dell" as "dell:x:1".
Result<catalog::Entry> findCatalogEntry(App& app, std::string_view key) {
  auto colon = key.find(':');
  if (colon == std::string_view::npos) return Fail(dm::kBadCatalogKey);
  std::string_view vendor = key.substr(0, colon);
  auto c = Catalog(app, vendor);
  if (!c) return Failf(dm::kCatalogNotLoaded, vendor);
  for (const catalog::Entry& e : c->Entries) {
    if (e.Key == key) return e;
  }
  return Fail(dm::kModelNotInCatalog);
}

// ---- packs ----

Result<model::DriverPack> AddCatalogPack(App& app, const std::string& key) {
  auto entry = findCatalogEntry(app, key);
  if (!entry) return std::unexpected(entry.error());
  model::DriverPack p;
  {
    // The lock spans the lookup and the Put; without it two requests for the same key could both
    // find nothing and store two packs.
    std::lock_guard lk(DriverPacks(app).addMu);
    if (auto existing = app.Drivers->First([&](const model::DriverPack& x) { return x.CatalogKey == entry->Key; })) {
      // An existing pack is queued again rather than copied; the job ends early if the current
      // file is already stored.
      app.Enqueue("driver-download", fmt::format(dm::kDownloadTitle, existing->Model), existing->ID);
      return *existing;
    }
    p.Manufacturer = vendorDisplayName(entry->Vendor);
    p.Model = entry->Model;
    p.MatchKeys = entry->MatchKeys;
    p.OS = entry->OS;
    p.Source = entry->Vendor;
    p.CatalogKey = entry->Key;
    p.ExtractCmd = deploy::ExtractCommand(entry->Vendor, entry->FileName);
    p.UpdateMode = app.Settings().DriverUpdateMode;
    p.LatestKnown = entry->Version;
    p.Status = dm::kQueuedForDownload;
    p.Created = app.Now();
    if (auto st = app.Drivers->Put(p); !st) return std::unexpected(st.error());
  }
  app.Enqueue("driver-download", fmt::format(dm::kDownloadTitle, p.Model), p.ID);
  publishDriver(app, p.ID);
  return p;
}

void setPackStatus(App& app, const std::string& packID, const std::string& text) {
  Time now = app.Now();
  auto p = app.Drivers->Update(packID, [&](model::DriverPack& x) -> Status {
    x.Status = text;
    x.LastChecked = now;
    return {};
  });
  if (p) publishDriver(app, packID);
}

// Returns without touching the pack when it is gone or internet use is off. After that, failures
// up to the end of the download go through fail, which writes them to the pack's status as well as
// returning them to the job. The version is recorded once the file is completely stored.
Status downloadDriverPack(App& app, const std::string& jobID, const std::string& packID) {
  auto pack = app.Drivers->Get(packID);
  if (!pack) return std::unexpected(pack.error());
  if (!app.Settings().Internet) return Fail(dm::kInternetOff);
  auto fail = [&](const Error& e) -> Status {
    setPackStatus(app, packID, fmt::format(dm::kDownloadFailed, e.Message()));
    return Fail(e);
  };
  auto entry = findCatalogEntry(app, pack->CatalogKey);
  if (!entry) return fail(entry.error());
  if (hasVersionFrom(*pack, entry->URL)) {
    setPackStatus(app, packID, dm::kUpToDate);
    return {};
  }

  // The agent runs what it unpacks: without a hash, only TLS vouches for the bytes.
  if (entry->SHA256.empty() && !HasPrefixFold(entry->URL, "https://")) {
    return fail(Error(fmt::format(dm::kUncheckedLink, entry->FileName)));
  }

  setPackStatus(app, packID, fmt::format(dm::kDownloading, entry->Version));
  const std::int64_t size = entry->Size;
  auto report = [&](std::uint64_t n) {
    // Multiplies before dividing so the fraction is not lost: 50 of 200 bytes gives 25. The cap
    // covers a body larger than the catalog stated, and an unknown size stays at 0.
    int percent =
        size > 0 ? static_cast<int>(std::min<std::uint64_t>(100, n * 100 / static_cast<std::uint64_t>(size))) : 0;
    app.JobProgress(jobID, percent, fmt::format(dm::kDownloadedMB, n >> 20));
  };
  content::PutResult stored;
  feed::Client client = updateClient(app);
  auto st = client.Download(feed::Context::WithTimeout(kPackDeadline, app.Context()), EncodeLink(entry->URL),
                            [&](Reader& body) -> Status {
                              ProgressReader counted(body, kPackProgressEvery, report);
                              auto put = app.Content.Put(counted, entry->SHA256, kPackLimit);
                              if (!put) return std::unexpected(put.error());
                              stored = *put;
                              return {};
                            });
  if (!st) return fail(st.error());

  Time now = app.Now();
  auto updated = app.Drivers->Update(packID, [&](model::DriverPack& p) -> Status {
    model::DriverVersion v;
    v.ID = store::NewID();
    v.Version = entry->Version;
    v.SHA256 = stored.sha256;
    v.FileName = content::SafeName(entry->FileName);
    v.Size = static_cast<std::int64_t>(stored.size);
    v.SourceURL = entry->URL;
    v.Added = now;
    p.Versions.push_back(v);
    // A pack whose production version is missing takes this one whatever the mode. Otherwise
    // publish mode replaces production, and the other modes set the version as pilot and leave
    // production alone.
    if (p.Version(p.ProductionID) == nullptr || model::IsText(p.UpdateMode, model::UpdateMode::kPublish)) {
      p.ProductionID = v.ID;
    } else {
      p.PilotID = v.ID;
    }
    p.LatestKnown = entry->Version;
    p.LastChecked = now;
    p.Status = fmt::format(dm::kDownloaded, entry->Version);
    // Drops the oldest versions, stopping at the first that is in production or pilot. If three
    // were to be kept and A, B, C, D are stored with A in production, nothing is removed and the
    // list stays at four.
    while (p.Versions.size() > kPackVersionsKept && p.Versions.front().ID != p.ProductionID &&
           p.Versions.front().ID != p.PilotID) {
      p.Versions.erase(p.Versions.begin());
    }
    return {};
  });
  // Runs after the update so that the new version is on record and dropped ones are off it. It
  // also runs when the pack was deleted during the download.
  collectGarbage(app);
  publishDriver(app, packID);
  if (!updated) return std::unexpected(updated.error());
  return {};
}

Result<model::DriverPack> AddDriverUpload(App& app, const std::string& packID, Reader& upload,
                                          const std::string& fileName, const std::string& version) {
  // Checked before the upload is read, so a wrong ID does not store a file.
  if (auto pack = app.Drivers->Get(packID); !pack) return std::unexpected(pack.error());
  auto stored = app.Content.Put(upload, "", kPackLimit);
  if (!stored) return std::unexpected(stored.error());
  Time now = app.Now();
  std::string name = content::SafeName(fileName);
  std::string ver(TrimSpace(version));
  if (ver.empty()) {
    auto f = now.Fields();
    // A blank version becomes the date, as 2026.03.05 for 5 March 2026.
    ver = fmt::format("{:04}.{:02}.{:02}", f.year, f.month, f.day);
  }
  auto updated = app.Drivers->Update(packID, [&](model::DriverPack& p) -> Status {
    model::DriverVersion v;
    v.ID = store::NewID();
    v.Version = ver;
    v.SHA256 = stored->sha256;
    v.FileName = name;
    v.Size = static_cast<std::int64_t>(stored->size);
    v.Added = now;
    p.Versions.push_back(v);
    // An upload goes into production at once; the update mode is not consulted.
    p.ProductionID = v.ID;
    p.Status = fmt::format(dm::kUploaded, ver);
    // A catalog pack with a command keeps it; a manual one gets a command matching the maker and
    // the new file name.
    if (p.ExtractCmd.empty() || p.Source == "manual") {
      p.ExtractCmd = deploy::ExtractCommand(deploy::Vendor(p.Manufacturer), name);
    }
    return {};
  });
  if (!updated) return std::unexpected(updated.error());
  publishDriver(app, packID);
  return *updated;
}

Status checkAllDrivers(App& app, const std::string& jobID) {
  // A failed refresh is logged and the check goes on with the catalogs in memory, which may be
  // older.
  if (auto st = refreshCatalog(app, jobID, "all"); !st) app.Log.Warn(dm::kLogCatalogRefresh, st.error());
  for (const model::DriverPack& p : app.Drivers->All()) {
    if (p.CatalogKey.empty() || model::IsText(p.UpdateMode, model::UpdateMode::kOff)) continue;
    auto entry = findCatalogEntry(app, p.CatalogKey);
    if (!entry || hasVersionFrom(p, entry->URL)) continue;
    // Notify records the new version without fetching it. Other modes queue the download, where
    // downloadDriverPack chooses between production and pilot.
    if (model::IsText(p.UpdateMode, model::UpdateMode::kNotify)) {
      Time now = app.Now();
      IgnoreError(app.Drivers->Update(p.ID,
                                      [&](model::DriverPack& x) -> Status {
                                        x.LatestKnown = entry->Version;
                                        x.Status = fmt::format(dm::kVersionAvailable, entry->Version);
                                        x.LastChecked = now;
                                        return {};
                                      }),
                  "the next check sets it again");
    } else {
      app.Enqueue("driver-download", fmt::format(dm::kUpdateTitle, p.Model), p.ID);
    }
  }
  publishDriver(app, "");
  return {};
}

void AutoFetchDrivers(App& app, const model::Hardware& hw) {
  model::Settings s = app.Settings();
  if (!s.AutoFetchDrivers || !s.Internet) return;
  // A pack that already matches the hardware ends the fetch, so nothing is added beside it.
  if (deploy::MatchDriverPack(s.DriverOS, app.Drivers->All(), hw) != nullptr) return;
  std::string vendor = deploy::Vendor(hw.Manufacturer);
  auto c = Catalog(app, vendor);
  if (!c) {
    // Without the catalog this call adds no pack; it queues the load, and a later call for such a
    // machine can find the model. Makers without a catalog are left alone.
    if (knownVendor(vendor)) app.Enqueue("catalog-refresh", fmt::format(dm::kLoadCatalogTitle, vendor), vendor);
    return;
  }
  auto entry = c->Lookup(deploy::HardwareKeys(hw), s.DriverOS);
  if (entry && AddCatalogPack(app, entry->Key)) app.Log.Info(dm::kLogAutoFetch, hw.Manufacturer, hw.Model);
}

std::vector<UnknownModel> UnknownModels(App& app) {
  model::Settings s = app.Settings();
  const Time since = app.Now().Add(-std::chrono::duration_cast<std::chrono::nanoseconds>(kUnknownModelWindow));
  auto packs = app.Drivers->All();
  auto devices = app.Devices->Find(
      [&](const model::Device& d) { return !TrimSpace(d.Model).empty() && !d.LastSeen.Before(since); });
  // The first device seen of each group gives its keys.
  std::stable_sort(devices.begin(), devices.end(),
                   [](const model::Device& a, const model::Device& b) { return a.FirstSeen.Before(b.FirstSeen); });
  std::map<std::string, UnknownModel> groups;
  for (const model::Device& d : devices) {
    if (deploy::MatchDriverPack(s.DriverOS, packs, d) != nullptr) continue;
    UnknownModel& g = groups[d.Manufacturer + "|" + d.Model];
    // The old count is tested: the first device reads 0 and fills in the details, later ones raise
    // the count and move on.
    if (g.Count++ > 0) continue;
    g.Manufacturer = d.Manufacturer;
    g.Model = d.Model;
    g.Keys = deploy::HardwareKeys(d);
    // CatalogKey stays empty when the catalog is not loaded or does not list the model.
    if (auto c = Catalog(app, deploy::Vendor(d.Manufacturer))) {
      if (auto e = c->Lookup(g.Keys, s.DriverOS)) g.CatalogKey = e->Key;
    }
  }
  std::vector<UnknownModel> out;
  out.reserve(groups.size());
  for (auto& [_, g] : groups) out.push_back(std::move(g));
  return out;
}

// Letters, digits and the characters that have a role in a link pass through, while a space
// becomes %20. Encoding the separators as well would break the link.
std::string EncodeLink(std::string_view link) {
  return PercentEncode(
      link,
      [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("-._~:/?#[]@!$&'()*+,;=").find(static_cast<char>(c)) != std::string_view::npos;
      },
      true);
}

}  // namespace olvenk::core
