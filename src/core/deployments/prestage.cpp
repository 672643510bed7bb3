// Pre-stages and batches.
#include "core/deployments/prestage.h"

#include <algorithm>

#include "base/csv.h"
#include "base/strings.h"
#include "core/app.h"
#include "core/boot/boot_menu.h"
#include "core/deployments/deployments.h"
#include "core/deployments/messages.h"
#include "core/deployments/public_deployment.h"
#include "deploy/computer_name.h"
#include "model/json.h"
#include "platform/random.h"

namespace olvenk::core {
namespace {

// Stores the assignments made before a machine shows up, one at a time, from an uploaded list or
// as a batch. ImportPrestageCSV feeds its lines through CreatePrestage, so lists and single
// entries obey the same cleaning, checks and replacement. A batch is tied to its pre-stages
// through BatchID: stopping or deleting it removes the unused ones, while used ones stay. Each
// successful change publishes an event, after the store has accepted it.
constexpr std::uint64_t kImportLimit = 4 << 20;  // bytes of an uploaded list that are read

// Checks run from client to build, so the first problem found is the one reported. A build with no
// owner passes for any client.
Status checkClientBuild(App& app, const std::string& clientID, const std::string& buildID) {
  auto client = app.Clients->Get(clientID);
  if (clientID.empty() || !client) return Fail(msg::kPickClient);
  auto build = app.Builds->Get(buildID);
  if (buildID.empty() || !build) return Fail(msg::kPickBuild);
  if (!build->ClientID.empty() && build->ClientID != clientID) return Fail(msg::kOtherClientsBuild);
  return {};
}

}  // namespace

Result<model::Prestage> CreatePrestage(App& app, model::Prestage p, std::vector<model::Prestage>* replaced) {
  // Kept from before normalising, which empties a bad MAC: this tells a mistyped MAC from none at
  // all and lets the message quote what was typed.
  const std::string typedMAC(TrimSpace(p.MAC));
  p.Serial = CleanSerial(p.Serial);
  p.MAC = NormalizeMAC(p.MAC);
  if (!typedMAC.empty() && p.MAC.empty()) return Failf(msg::kNotAMAC, Quote(typedMAC));
  if (p.Serial.empty() && p.MAC.empty()) return Fail(msg::kSerialOrMAC);
  if (auto st = checkClientBuild(app, p.ClientID, p.BuildID); !st) return std::unexpected(st.error());
  if (!TrimSpace(p.ComputerName).empty()) {
    auto n = deploy::ComputerName(ToUpper(TrimSpace(p.ComputerName)), {},
                                  [](std::span<std::uint8_t> b) { return platform::RandomBytes(b); });
    if (!n) return std::unexpected(n.error());
    p.ComputerName = *n;
  }
  // One new entry can replace two: with serial A and MAC B it matches an unused entry holding A
  // and another holding B. The empty checks matter, since otherwise an entry without a MAC would
  // match all unused ones without one. Used entries are kept.
  auto same = [&](const model::Prestage& old) {
    return !old.Used &&
           ((!p.Serial.empty() && EqualFold(old.Serial, p.Serial)) || (!p.MAC.empty() && old.MAC == p.MAC));
  };
  // Copied before the delete, as nothing is left to report afterwards.
  if (replaced) *replaced = app.Prestages->Find(same);
  app.Prestages->DeleteWhere(same);
  p.Created = app.Now();
  if (auto st = app.Prestages->Put(p); !st) return std::unexpected(st.error());
  app.Events->Publish(model::EventKind::kPrestage, p.ID);
  return p;
}

Result<ImportResult> ImportPrestageCSV(App& app, Reader& r, const std::string& clientID, const std::string& buildID,
                                       const std::string& batchID) {
  ImportResult res;
  LimitReader limited(r, kImportLimit);
  auto text = ReadAll(limited);
  if (!text) return std::unexpected(text.error());
  CsvReader csv(*text);
  Result<std::vector<std::string>> rec;
  int n = 0;
  while (csv.Next(rec)) {
    ++n;
    if (!rec) {
      res.Errors.push_back(fmt::format("line {}: {}", n, rec.error().Message()));
      continue;
    }
    std::string first(TrimSpace(rec->empty() ? "" : (*rec)[0]));
    std::string low = ToLower(first);
    if (n == 1 && (low == "serial" || low == "mac" || low == "serial number")) continue;
    if (first.empty()) continue;
    model::Prestage p;
    // What does not normalise to a MAC is taken as a serial number. The raw text is passed on
    // because CreatePrestage cleans it itself.
    if (!NormalizeMAC(first).empty()) {
      p.MAC = first;
    } else {
      p.Serial = first;
    }
    if (rec->size() > 1) p.ComputerName = (*rec)[1];
    p.ClientID = clientID;
    p.BuildID = buildID;
    p.BatchID = batchID;
    std::vector<model::Prestage> before;
    auto created = CreatePrestage(app, p, &before);
    if (!created) {
      res.Errors.push_back(fmt::format("line {}: {}", n, created.error().Message()));
      continue;
    }
    ++res.Imported;
    for (const auto& old : before) {
      // Importing the same list again replaces each unused entry with its equal and reports
      // nothing here.
      if (old.ClientID == created->ClientID && old.BuildID == created->BuildID &&
          old.ComputerName == created->ComputerName && old.BatchID == created->BatchID) {
        continue;
      }
      auto label = [&](const model::Prestage& x) {
        std::string l = assignmentLabel(app, x.ClientID, x.BuildID, x.ComputerName);
        return l.empty() ? std::string(msg::kNoAssignment) : l;
      };
      res.Replaced.push_back(fmt::format(fmt::runtime(msg::kPrestageChanged), n,
                                         created->Serial.empty() ? created->MAC : created->Serial, label(old),
                                         label(*created)));
    }
  }
  return res;
}

Result<model::Batch> CreateBatch(App& app, model::Batch b) {
  auto client = app.Clients->Get(b.ClientID);
  if (b.ClientID.empty() || !client) return Fail(msg::kPickClient);
  auto build = app.Builds->Get(b.BuildID);
  if (b.BuildID.empty() || !build || (!build->ClientID.empty() && build->ClientID != b.ClientID)) {
    return Fail(msg::kPickBuildForClient);
  }
  // Any mode other than list is stored as count, and the count is checked for that mode alone.
  if (!model::IsText(b.Mode, model::BatchMode::kList)) {
    b.Mode = model::Text(model::BatchMode::kCount);
    if (b.Count < 1 || b.Count > 1000) return Fail(msg::kBatchCount);
  }
  // These fields are set here whatever the caller sent: a new batch starts active and with no
  // machine joined.
  b.ID.clear();
  b.Joined = 0;
  b.Active = true;
  b.Created = app.Now();
  if (TrimSpace(b.Name).empty()) {
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    auto c = b.Created.Fields();
    // A build named Office with a batch made on 5 March at 14:07 gives "Office batch Mar 5 14:07".
    b.Name = fmt::format("{} batch {} {} {:02}:{:02}", build->Name, months[c.month - 1], c.day, c.hour, c.minute);
  }
  if (auto st = app.Batches->Put(b); !st) return std::unexpected(st.error());
  app.Events->Publish(model::EventKind::kBatch, b.ID);
  return b;
}

Result<model::Batch> StopBatch(App& app, const std::string& id) {
  auto b = app.Batches->Update(id, [](model::Batch& x) -> Status {
    x.Active = false;
    return {};
  });
  // An unknown batch returns here, before any pre-stage is deleted.
  if (!b) return b;
  app.Prestages->DeleteWhere([&](const model::Prestage& p) { return !p.Used && p.BatchID == id; });
  app.Events->Publish(model::EventKind::kBatch, id);
  return b;
}

Status DeleteBatch(App& app, const std::string& id) {
  // Pre-stages go first so that no unused one is left pointing at a deleted batch.
  app.Prestages->DeleteWhere([&](const model::Prestage& p) { return !p.Used && p.BatchID == id; });
  if (auto st = app.Batches->Delete(id); !st) return st;
  app.Events->Publish(model::EventKind::kBatch, id);
  return {};
}

std::vector<model::BatchView> BatchViews(App& app) {
  auto batches = app.Batches->All();
  std::stable_sort(batches.begin(), batches.end(),
                   [](const model::Batch& a, const model::Batch& b) { return a.Created.After(b.Created); });
  std::vector<model::BatchView> out;
  out.reserve(batches.size());
  for (auto& b : batches) {
    model::BatchView& v = out.emplace_back();
    for (const auto& d : app.Deployments->Find([&](const model::Deployment& d) { return d.BatchID == b.ID; })) {
      v.Machines.push_back(PublicDeploymentView(d, NamesFor(app, d)));
    }
    v.Waiting = static_cast<std::int64_t>(
        app.Prestages->Find([&](const model::Prestage& p) { return !p.Used && p.BatchID == b.ID; }).size());
    // Moved last because the two filters above still read b.ID.
    v.Batch = std::move(b);
  }
  return out;
}

}  // namespace olvenk::core
