// The start-page summary and the search over the records.
#include "core/system/overview.h"

#include <algorithm>

#include "base/strings.h"
#include "base/version.h"
#include "core/app.h"
#include "core/boot/boot_answers.h"
#include "core/boot/boot_config.h"
#include "core/boot/boot_menu.h"
#include "core/system/health.h"
#include "core/system/messages.h"
#include "core/deployments/public_deployment.h"
#include "model/json.h"
#include "model/json_writer.h"
#include "core/system/system_views.h"

namespace olvenk::core {

namespace {

// Builds the start page and the search results from the record stores. Overview copies every
// deployment into a small key, sorts the keys, divides them into active, recent and failed lists
// of pointers, and loads full records only for those it shows. Health results, network boot,
// storage, jobs and open batches fill the rest of the page. Search scans clients, builds, apps,
// deployments and drivers in that order, and all of them share one limit on results.
constexpr std::int64_t kDaySeconds = 86400;

// Equal times fall back to the ID, so the order does not vary between calls although std::sort is
// not stable.
bool newerUpdate(const DeploymentKey& a, const DeploymentKey& b) {
  if (!a.Updated.Equal(b.Updated)) return a.Updated.After(b.Updated);
  return a.ID < b.ID;
}

// Public views of the deployments with these IDs, in order, with their warnings; records deleted
// meanwhile are skipped.
std::vector<model::PublicDeployment> views(App& app, const std::vector<const DeploymentKey*>& keys,
                                           const std::map<std::string, std::string>& warnings = {}) {
  std::vector<model::PublicDeployment> out;
  out.reserve(keys.size());
  for (const auto* k : keys) {
    // The keys are a snapshot, so the record is read again and may be gone by now.
    auto d = app.Deployments->Get(k->ID);
    if (!d) continue;
    auto names = NamesFor(app, *d);
    if (auto it = warnings.find(k->ID); it != warnings.end()) names.warning = it->second;
    out.push_back(PublicDeploymentView(*d, names));
  }
  return out;
}

// The devices of the deployments listed on the bench.
std::vector<std::string> deviceIDs(App& app, const std::vector<const DeploymentKey*>& active,
                                   const std::vector<const DeploymentKey*>& recent) {
  std::vector<std::string> ids;
  // Active devices come first. A device with both an active and a recent deployment appears twice.
  for (const auto* list : {&active, &recent}) {
    for (const auto* k : *list) {
      if (auto d = app.Deployments->Get(k->ID)) ids.push_back(d->DeviceID);
    }
  }
  return ids;
}

// An app counts while it has a pilot or when its check status starts with one of these texts. The
// match is on the wording itself, so changing the text where the status is set would drop apps
// from the list.
bool pendingUpdate(const model::App& a) {
  return !a.PilotID.empty() || a.CheckStatus.starts_with("Version ") || a.CheckStatus.starts_with("Review due");
}

// Characters, not bytes: UTF-8 continuation bytes do not count.
std::size_t charCount(std::string_view s) {
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// The open batches, newest first, with the names of their client and build and how many machines
// they still take: the rest of the count, or the pre-staged machines not yet booted.
std::vector<model::OpenBatch> openBatches(App& app) {
  auto open = app.Batches->Find([](const model::Batch& b) { return b.Active; });
  std::stable_sort(open.begin(), open.end(),
                   [](const model::Batch& a, const model::Batch& b) { return a.Created.After(b.Created); });
  std::vector<model::OpenBatch> out;
  for (const auto& b : open) {
    // A list batch ignores this difference and counts its unused pre-staged machines instead. The
    // result is held at zero when more machines joined than planned: a count of 10 with 12 joined
    // gives -2, shown as 0.
    std::int64_t next = b.Count - b.Joined;
    if (model::IsText(b.Mode, model::BatchMode::kList)) {
      next = static_cast<std::int64_t>(
          app.Prestages->Find([&](const model::Prestage& p) { return !p.Used && p.BatchID == b.ID; }).size());
    }
    // A client or build that no longer exists gives an empty name; the batch is still listed.
    auto client = app.Clients->Get(b.ClientID);
    auto build = app.Builds->Get(b.BuildID);
    out.push_back(
        {b.ID, b.Name, b.Mode, std::max<std::int64_t>(next, 0), client ? client->Name : "", build ? build->Name : ""});
  }
  return out;
}

}  // namespace

std::vector<DeploymentKey> DeploymentKeys(App& app) {
  std::vector<DeploymentKey> keys;
  keys.reserve(app.Deployments->Count());
  // Copies only the fields needed for sorting, grouping and warnings, so the full records need not
  // be held while the page is built.
  Scan(*app.Deployments, [&](const model::Deployment& d) {
    keys.push_back({d.ID, d.ClientID, d.Status, d.Created, d.Updated, d.Finished, d.Dismissed, d.Active(),
                    d.Hardware.Serial, d.Hardware.MAC, d.ComputerName});
  });
  return keys;
}

std::map<std::string, std::string> SameSerialWarnings(const std::vector<DeploymentKey>& keys) {
  std::map<std::string, std::vector<const DeploymentKey*>> bySerial;
  for (const auto& k : keys) {
    // Finished runs and blank serials are left out, and case is ignored: "abc1" and "ABC1" fall
    // into one group. The pointers refer to the caller's vector, which outlives them.
    if (k.Active && !k.Serial.empty()) bySerial[ToLower(k.Serial)].push_back(&k);
  }
  std::map<std::string, std::string> out;
  for (const auto& [serial, group] : bySerial) {
    for (const auto* k : group) {
      for (const auto* other : group) {
        // The same network card means the same machine, so it gives no warning. Otherwise the
        // first different card is named, and both machines end up with a warning that points at
        // the other.
        if (other == k || other->MAC == k->MAC) continue;
        out[k->ID] = fmt::format(msg::kSameSerial, other->ComputerName.empty() ? other->MAC : other->ComputerName);
        break;
      }
    }
  }
  return out;
}

Time StartOfDay(Time now) {
  std::int64_t unix = now.Unix();
  // Division rounds towards zero, so a negative remainder needs one day less: -1 gives 0 - 1 = -1
  // and a start of -86400. For 90000 the result is 86400. Days are counted from the Unix epoch, so
  // they begin at midnight UTC.
  std::int64_t days = unix / kDaySeconds - (unix % kDaySeconds < 0 ? 1 : 0);
  return Time::FromUnix(days * kDaySeconds);
}

model::Overview Overview(App& app) {
  auto keys = DeploymentKeys(app);
  // Sorted before any pointer is taken. Later steps point into keys, so it must not be reordered
  // or resized after this.
  std::sort(keys.begin(), keys.end(), newerUpdate);
  std::vector<const DeploymentKey*> active, recent, failed;
  model::Overview o;
  // Used for today's counts, which take only runs finished after this moment, not those finished
  // exactly on it.
  Time today = StartOfDay(app.Now());
  for (const auto& k : keys) {
    if (k.Active) {
      active.push_back(&k);
    } else if (recent.size() < kOverviewRecent) {
      recent.push_back(&k);
    }
    // A failed run stays on the bench until it is dismissed after it failed (or retried).
    if (k.Status == model::DeploymentStatus::kFailed &&
        !(k.Dismissed.Equal(k.Finished) || k.Dismissed.After(k.Finished)))
      failed.push_back(&k);
    if (k.Finished.After(today)) {
      if (k.Status == model::DeploymentStatus::kDone) ++o.DoneToday;
      if (k.Status == model::DeploymentStatus::kFailed) ++o.FailedToday;
    }
  }

  // On the first call since the start this runs all the checks without repairs; later calls use
  // the stored results.
  for (const auto& c : Health(app).first) {
    if (c.Status != model::CheckStatus::kOK) ++o.HealthProblems;
    // What the bench shows of the network: other DHCP/PXE servers.
    if (c.Status != model::CheckStatus::kOK && c.Key == "dhcp-others") o.NetworkAlerts.push_back(c);
  }

  // The keys are still sorted by update, so a warning names the most recently updated machine with
  // the same serial.
  o.Active = views(app, active, SameSerialWarnings(keys));
  o.Recent = views(app, recent);
  // Ordered by failure time before the cut, so the latest failures are the ones kept.
  std::stable_sort(failed.begin(), failed.end(),
                   [](const DeploymentKey* a, const DeploymentKey* b) { return a->Finished.After(b->Finished); });
  if (failed.size() > kOverviewFailed) failed.resize(kOverviewFailed);
  o.Failed = views(app, failed);
  o.Netboot = BenchNetworkBootOf(app, deviceIDs(app, active, recent));
  Scan(*app.Apps, [&](const model::App& a) {
    if (pendingUpdate(a)) o.PendingUpdates.push_back({a.ID, a.Name, a.CheckStatus, !a.PilotID.empty()});
  });
  o.Storage = StorageUsage(app);
  o.Counts = {static_cast<std::int64_t>(app.Clients->Count()), static_cast<std::int64_t>(app.Builds->Count()),
              static_cast<std::int64_t>(app.Apps->Count()), static_cast<std::int64_t>(app.Images->Count()),
              static_cast<std::int64_t>(app.Drivers->Count())};
  o.ServerURL = ServerURL(app);
  o.Version = kVersion;
  o.SetupDone = app.Settings().SetupDone;
  o.Jobs = app.RecentJobs(kOverviewJobs);
  o.DeployBlockers = DeployBlockers(app);
  o.Batches = openBatches(app);
  return o;
}

std::vector<model::SearchResult> Search(App& app, std::string_view query) {
  std::string q = ToLower(TrimSpace(query));
  std::vector<model::SearchResult> hits;
  // Tested after trimming, so spaces do not help a short query reach the minimum.
  if (charCount(q) < kSearchMinChars) return hits;
  auto matches = [&](std::initializer_list<std::string_view> fields) {
    for (auto f : fields) {
      if (Contains(ToLower(f), q)) return true;
    }
    return false;
  };
  // Once the limit is reached, the remaining scans still run but add nothing. Earlier kinds of
  // record thus get places first.
  auto full = [&] { return hits.size() >= kSearchResults; };
  Scan(*app.Clients, [&](const model::Client& c) {
    if (!full() && matches({c.Name, c.Code})) hits.push_back({"client", c.ID, c.Name, c.Code});
  });
  Scan(*app.Builds, [&](const model::Build& b) {
    if (!full() && matches({b.Name, b.Description})) hits.push_back({"build", b.ID, b.Name, b.Description});
  });
  Scan(*app.Apps, [&](const model::App& a) {
    if (!full() && matches({a.Name, a.Publisher})) hits.push_back({"app", a.ID, a.Name, a.Publisher});
  });
  Scan(*app.Deployments, [&](const model::Deployment& d) {
    const auto& hw = d.Hardware;
    if (full() || !matches({d.ComputerName, hw.Serial, hw.MAC, hw.Model})) return;
    // The title is the first of computer name, serial and MAC that is not blank, so a machine
    // without a name can still be recognised in the results.
    std::string title;
    for (const std::string* t : {&d.ComputerName, &hw.Serial, &hw.MAC}) {
      if (!TrimSpace(*t).empty()) {
        title = *t;
        break;
      }
    }
    hits.push_back({"deployment", d.ID, title, MakerAndModel(hw.Manufacturer, hw.Model)});
  });
  Scan(*app.Drivers, [&](const model::DriverPack& p) {
    if (!full() && matches({p.Model, p.Manufacturer})) {
      hits.push_back({"driver", p.ID, MakerAndModel(p.Manufacturer, p.Model), p.OS});
    }
  });
  return hits;
}

}  // namespace olvenk::core
