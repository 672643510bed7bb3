// The start-page summary and the search over the records.
#include "core/overview.h"

#include <algorithm>

#include "base/strings.h"
#include "base/version.h"
#include "core/app.h"
#include "core/boot_answers.h"
#include "core/boot_config.h"
#include "core/boot_menu.h"
#include "core/health.h"
#include "core/messages.h"
#include "core/public_deployment.h"
#include "model/json.h"
#include "model/json_writer.h"

namespace olvenk::core {

namespace {

// Builds the JSON of the start page and of the search directly from the record stores. For the
// start page, DeploymentKeys copies a few fields of each deployment, and sorting, counting and the
// serial comparison work on those copies. Full records are read again by ID only for the rows that
// are shown, so a record deleted in between drops out. The lists of the page point into the vector
// of keys, which must not be sorted or resized once they are filled.
constexpr std::int64_t kDaySeconds = 86400;

// Latest update first. Equal times fall back to the ID, so rows do not swap places between two
// requests.
bool newerUpdate(const DeploymentKey& a, const DeploymentKey& b) {
  if (!a.Updated.Equal(b.Updated)) return a.Updated.After(b.Updated);
  return a.ID < b.ID;
}

// Public views of the deployments with these IDs, in order, with their warnings; records deleted
// meanwhile are skipped.
void writeViews(App& app, model::JsonWriter& w, const std::vector<const DeploymentKey*>& keys,
                const std::map<std::string, std::string>& warnings = {}) {
  w.BeginArray();
  for (const auto* k : keys) {
    auto d = app.Deployments->Get(k->ID);
    if (!d) continue;
    auto names = NamesFor(app, *d);
    if (auto it = warnings.find(k->ID); it != warnings.end()) names.warning = it->second;
    w.Raw(PublicDeploymentJSON(*d, names));
  }
  w.EndArray();
}

// The devices of the deployments listed on the bench.
std::vector<std::string> deviceIDs(App& app, const std::vector<const DeploymentKey*>& active,
                                   const std::vector<const DeploymentKey*>& recent) {
  // Active rows come before recent ones. A device with several listed deployments appears once for
  // each of them.
  std::vector<std::string> ids;
  for (const auto* list : {&active, &recent}) {
    for (const auto* k : *list) {
      if (auto d = app.Deployments->Get(k->ID)) ids.push_back(d->DeviceID);
    }
  }
  return ids;
}

// The status is recognised by how its text begins, case included: "Version 2.1 available" counts,
// "version 2.1" does not. Whoever rewords those statuses has to change the prefixes here as well.
bool pendingUpdate(const model::App& a) {
  return !a.PilotID.empty() || a.CheckStatus.starts_with("Version ") || a.CheckStatus.starts_with("Review due");
}

// Characters, not bytes: UTF-8 continuation bytes do not count.
std::size_t charCount(std::string_view s) {
  // An "é" is stored as the bytes C3 A9. A9 masked with C0 gives 80 and is skipped, so the letter
  // counts once.
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// kind is a bare pointer that is not copied, so it must point to a string literal or something
// else that outlives the hit.
struct Hit {
  const char* kind;
  std::string id, title, sub;
};

// The open batches, newest first, with the names of their client and build and how many machines
// they still take: the rest of the count, or the pre-staged machines not yet booted.
void writeOpenBatches(App& app, model::JsonWriter& w) {
  auto open = app.Batches->Find([](const model::Batch& b) { return b.Active; });
  std::stable_sort(open.begin(), open.end(), [](const model::Batch& a, const model::Batch& b) { return a.Created.After(b.Created); });
  w.Key("batches");
  w.BeginArray();
  for (const auto& b : open) {
    // With a count of 10 and 4 joined, 6 are left. A list batch replaces this with the number of
    // its unused pre-stages.
    std::int64_t next = b.Count - b.Joined;
    if (model::IsText(b.Mode, model::BatchMode::kList)) {
      next = static_cast<std::int64_t>(app.Prestages->Find([&](const model::Prestage& p) { return !p.Used && p.BatchID == b.ID; }).size());
    }
    w.BeginObject();
    w.Key("id");
    w.String(b.ID);
    w.Key("name");
    w.String(b.Name);
    w.Key("mode");
    w.String(b.Mode);
    w.Key("next");
    // More machines can have joined than were planned: a count of 5 with 7 joined gives -2, which
    // is written as 0.
    w.Int(std::max<std::int64_t>(next, 0));
    w.Key("clientName");
    auto client = app.Clients->Get(b.ClientID);
    // A deleted client or build leaves an empty name, and the batch itself stays in the list.
    w.String(client ? client->Name : "");
    w.Key("buildName");
    auto build = app.Builds->Get(b.BuildID);
    w.String(build ? build->Name : "");
    w.EndObject();
  }
  w.EndArray();
}

}  // namespace

// Visits every deployment, finished ones included, and copies the fields out, so callers can sort
// and compare them without keeping the scan open.
std::vector<DeploymentKey> DeploymentKeys(App& app) {
  std::vector<DeploymentKey> keys;
  keys.reserve(app.Deployments->Count());
  Scan(*app.Deployments, [&](const model::Deployment& d) {
    keys.push_back({d.ID, d.ClientID, d.Status, d.Created, d.Updated, d.Finished, d.Dismissed, d.Active(),
                    d.Hardware.Serial, d.Hardware.MAC, d.ComputerName});
  });
  return keys;
}

// Groups active deployments by serial number, ignoring case and leaving out empty serials, then
// looks in each group for a partner with a different MAC address. If PC-1 and PC-2 share a serial
// on two cards, each gets a warning that names the other. Only the first partner found is named,
// so the order of the keys decides which one a larger group shows.
std::map<std::string, std::string> SameSerialWarnings(const std::vector<DeploymentKey>& keys) {
  std::map<std::string, std::vector<const DeploymentKey*>> bySerial;
  for (const auto& k : keys) {
    if (k.Active && !k.Serial.empty()) bySerial[ToLower(k.Serial)].push_back(&k);
  }
  std::map<std::string, std::string> out;
  for (const auto& [serial, group] : bySerial) {
    for (const auto* k : group) {
      for (const auto* other : group) {
        if (other == k || other->MAC == k->MAC) continue;
        out[k->ID] = fmt::format(msg::kSameSerial, other->ComputerName.empty() ? other->MAC : other->ComputerName);
        break;
      }
    }
  }
  return out;
}

// The day begins at midnight UTC, not local time. Division rounds towards zero, so times before
// 1970 need one day less: -1 gives 0 with remainder -1, becomes day -1 and yields -86400. A time
// of 90000 yields 86400.
Time StartOfDay(Time now) {
  std::int64_t unix = now.Unix();
  std::int64_t days = unix / kDaySeconds - (unix % kDaySeconds < 0 ? 1 : 0);
  return Time::FromUnix(days * kDaySeconds);
}

std::string OverviewJSON(App& app) {
  auto keys = DeploymentKeys(app);
  std::sort(keys.begin(), keys.end(), newerUpdate);
  std::vector<const DeploymentKey*> active, recent, failed;
  std::int64_t doneToday = 0, failedToday = 0;
  Time today = StartOfDay(app.Now());
  for (const auto& k : keys) {
    if (k.Active) {
      active.push_back(&k);
    } else if (recent.size() < kOverviewRecent) {
      // The keys are already sorted, so the first ones that fit are those updated last.
      recent.push_back(&k);
    }
    // A failed run stays on the bench until it is dismissed after it failed (or retried).
    if (k.Status == model::DeploymentStatus::kFailed && !(k.Dismissed.Equal(k.Finished) || k.Dismissed.After(k.Finished))) failed.push_back(&k);
    // A run that finished exactly at midnight is not counted. Dismissing a failed run takes it off
    // the failed list but not out of today's count.
    if (k.Finished.After(today)) {
      if (k.Status == model::DeploymentStatus::kDone) ++doneToday;
      if (k.Status == model::DeploymentStatus::kFailed) ++failedToday;
    }
  }

  std::int64_t problems = 0;
  std::vector<Check> network;  // what the bench shows of the network: other DHCP/PXE servers
  for (const auto& c : Health(app).first) {
    // Warnings count as problems too, since anything other than OK is added. The check for other
    // servers is counted here and is also listed under networkAlerts.
    if (c.Status != model::CheckStatus::kOK) ++problems;
    if (c.Status != model::CheckStatus::kOK && c.Key == "dhcp-others") network.push_back(c);
  }

  std::string out;
  model::JsonWriter w(out);
  w.BeginObject();
  w.Key("active");
  writeViews(app, w, active, SameSerialWarnings(keys));
  w.Key("recent");
  writeViews(app, w, recent);
  // The keys are in order of their last update, so the failed runs are sorted again by when they
  // finished. This has to come before the cut below, or a recent failure could be dropped in
  // favour of an older one.
  std::stable_sort(failed.begin(), failed.end(),
                   [](const DeploymentKey* a, const DeploymentKey* b) { return a->Finished.After(b->Finished); });
  if (failed.size() > kOverviewFailed) failed.resize(kOverviewFailed);
  w.Key("failed");
  writeViews(app, w, failed);
  w.Key("doneToday");
  w.Int(doneToday);
  w.Key("failedToday");
  w.Int(failedToday);
  w.Key("healthProblems");
  w.Int(problems);
  w.Key("netboot");
  w.Raw(BenchNetworkBootJSON(app, deviceIDs(app, active, recent)));

  w.Key("pendingUpdates");
  w.BeginArray();
  Scan(*app.Apps, [&](const model::App& a) {
    if (!pendingUpdate(a)) return;
    w.BeginObject();
    w.Key("id");
    w.String(a.ID);
    w.Key("name");
    w.String(a.Name);
    w.Key("status");
    w.String(a.CheckStatus);
    w.Key("pilot");
    w.Bool(!a.PilotID.empty());
    w.EndObject();
  });
  w.EndArray();

  w.Key("storage");
  w.BeginObject();
  for (const auto& [area, bytes] : app.Content.Usage()) {
    w.Key(area);
    w.Int(static_cast<std::int64_t>(bytes));
  }
  w.EndObject();

  w.Key("counts");
  w.BeginObject();
  w.Key("clients");
  w.Int(static_cast<std::int64_t>(app.Clients->Count()));
  w.Key("builds");
  w.Int(static_cast<std::int64_t>(app.Builds->Count()));
  w.Key("apps");
  w.Int(static_cast<std::int64_t>(app.Apps->Count()));
  w.Key("images");
  w.Int(static_cast<std::int64_t>(app.Images->Count()));
  w.Key("drivers");
  w.Int(static_cast<std::int64_t>(app.Drivers->Count()));
  w.EndObject();

  w.Key("serverUrl");
  w.String(ServerURL(app));
  w.Key("version");
  w.String(kVersion);
  w.Key("setupDone");
  w.Bool(app.Settings().SetupDone);
  w.Key("jobs");
  w.BeginArray();
  for (const auto& j : app.RecentJobs(kOverviewJobs)) w.Raw(model::ToJSON(j));
  w.EndArray();

  w.Key("deployBlockers");
  w.BeginArray();
  for (const auto& b : DeployBlockers(app)) {
    w.BeginObject();
    w.Key("key");
    w.String(b.Key);
    w.Key("reason");
    w.String(b.Reason);
    w.Key("fix");
    w.String(b.Fix);
    w.EndObject();
  }
  w.EndArray();
  // Writes its own "batches" key, so it must be called while the outer object is open.
  writeOpenBatches(app, w);
  w.Key("networkAlerts");
  w.BeginArray();
  for (const auto& c : network) w.Raw(model::ToJSON(c));
  w.EndArray();
  w.EndObject();
  return out;
}

// Searches clients, builds, apps, deployments and driver packs in that order, under one shared
// limit. Many matching clients can therefore use up the places of the later kinds. A query that is
// too short gives an empty array, not an error.
std::string SearchJSON(App& app, std::string_view query) {
  std::string q = ToLower(TrimSpace(query));
  std::vector<Hit> hits;
  if (charCount(q) >= kSearchMinChars) {
    auto matches = [&](std::initializer_list<std::string_view> fields) {
      for (auto f : fields) {
        if (Contains(ToLower(f), q)) return true;
      }
      return false;
    };
    // A scan is not broken off when the limit is reached. Testing this first spares the remaining
    // records the text comparison.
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
      std::string title;
      // The first of name, serial and MAC address that is not blank becomes the title. A machine
      // found by its model alone can have all three blank, and its title is then empty.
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
  }
  std::string out;
  model::JsonWriter w(out);
  w.BeginArray();
  for (const auto& h : hits) {
    w.BeginObject();
    w.Key("kind");
    w.String(h.kind);
    w.Key("id");
    w.String(h.id);
    w.Key("title");
    w.String(h.title);
    w.Key("sub");
    w.String(h.sub);
    w.EndObject();
  }
  w.EndArray();
  return out;
}

}  // namespace olvenk::core
