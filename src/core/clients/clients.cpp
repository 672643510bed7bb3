// Clients and builds: the operations behind their routes, and their views.
#include "core/clients/clients.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "base/strings.h"
#include "core/lifecycle/events.h"
#include "platform/clock.h"
#include "secret/box.h"
#include "core/lifecycle/audit.h"
#include "core/clients/messages.h"
#include "core/clients/limits.h"
#include "core/system/overview.h"
#include "deploy/computer_name.h"
#include "deploy/resolve.h"
#include "deploy/time_zones.h"
#include "platform/random.h"

namespace olvenk::core {
namespace {

namespace cm = clientmsg;

// Saves, clones, deletes and lists clients and builds through a ClientsEnv. A save first tidies
// and checks its input, then creates or updates the record, writes the audit entry, publishes an
// event and returns a view of what was stored. New secrets are sealed on the way in, and an update
// without a new value keeps the sealed one. Build views are resolved against indexes of all builds
// and applications, and deletions are refused while an active deployment uses the record.
std::unexpected<Error> refuse(std::string message) { return std::unexpected(Error(std::move(message), 0, &kRefused)); }
std::unexpected<Error> inUse(std::string message) { return std::unexpected(Error(std::move(message), 0, &kInUse)); }

using Counts = std::unordered_map<std::string, std::int64_t>;

// Finished deployments and builds per client ID.
struct ClientCounts {
  Counts deployed, builds;
};

// Both collections are scanned once and grouped by client, so a whole list of views can share the
// result. Only finished deployments count, whereas builds count in any state; records without a
// client are left out.
ClientCounts countClients(const ClientsEnv& env) {
  ClientCounts n;
  Scan(env.Deployments, [&](const model::Deployment& d) {
    if (d.Status == model::DeploymentStatus::kDone && !d.ClientID.empty()) ++n.deployed[d.ClientID];
  });
  Scan(env.Builds, [&](const model::Build& b) {
    if (!b.ClientID.empty()) ++n.builds[b.ClientID];
  });
  return n;
}

// Uses find rather than the index operator, so a client without records reads as 0 and the map
// stays unchanged.
std::int64_t countOf(const Counts& m, const std::string& id) {
  auto it = m.find(id);
  return it == m.end() ? 0 : it->second;
}

// The client as the dashboard sees it: stored secrets only as flags saying whether one is set.
model::PublicClient publicClient(const model::Client& c, const ClientCounts& n) {
  model::PublicClient v;
  v.Record = c;
  v.LocalAdminPasswordSet = !c.LocalAdminPassword.empty();
  v.DomainPasswordSet = !c.DomainPassword.empty();
  v.ProductKeySet = !c.ProductKey.empty();
  for (const auto& var : c.Variables) {
    model::Variable& pv = v.Variables.emplace_back();
    pv.Name = var.Name;
    pv.Secret = var.Secret;
    // A secret variable goes out with an empty value; IsSet below is then the sole sign that one
    // is stored.
    if (!var.Secret) pv.Value = var.Value;
    // Worked out from the stored value, because SaveClient writes the flag as false into the
    // record.
    pv.IsSet = !var.Value.empty();
  }
  v.Deployed = countOf(n.deployed, c.ID);
  v.Builds = countOf(n.builds, c.ID);
  return v;
}

// Counts over all deployments and builds for a single client; lists should count once and use the
// other overload.
model::PublicClient publicClient(const ClientsEnv& env, const model::Client& c) {
  return publicClient(c, countClients(env));
}

// The stored secret after a save: cleared, replaced by a new value (sealed), or kept.
std::string nextSecret(const secret::Box& box, bool clear, const std::string& sent, const std::string& stored) {
  // Clearing wins over a new value sent in the same request.
  if (clear) return "";
  if (!sent.empty()) return box.Seal(sent);
  // The stored text is already sealed, so it goes back as it is; sealing it again would wrap it
  // twice.
  return stored;
}

// Records sorted by name compared in lower case.
template <class T, class NameOf>
void sortByName(std::vector<T>& items, NameOf name) {
  // Lower-case keys are built once per item and paired with its position, so the comparisons need
  // not convert names again.
  std::vector<std::pair<std::string, std::size_t>> order;
  order.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) order.emplace_back(ToLower(name(items[i])), i);
  // Comparing just the key in a stable sort leaves equal names, such as "Lab" and "lab", in their
  // incoming order.
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<T> sorted;
  sorted.reserve(items.size());
  // Each position occurs once in the order, so no item is moved from twice.
  for (const auto& [_, i] : order) sorted.push_back(std::move(items[i]));
  items = std::move(sorted);
}

// Every build and application by ID, read once for any number of build views.
struct BuildIndexes {
  deploy::BuildIndex builds;
  deploy::AppIndex apps;
};

BuildIndexes indexes(const ClientsEnv& env) {
  BuildIndexes ix;
  for (auto& b : env.Builds.All()) ix.builds.emplace(b.ID, std::move(b));
  for (auto& a : env.Apps.All()) ix.apps.emplace(a.ID, std::move(a));
  return ix;
}

model::BuildView buildView(const model::Build& b, const BuildIndexes& ix) {
  model::BuildView v;
  v.Build = b;
  auto eff = deploy::Resolve(ix.builds, ix.apps, b);
  // A build that cannot be resolved still gets a view, with the error text and no Effective part,
  // so one broken build does not fail the whole list.
  if (!eff) {
    v.Error = eff.error().Message();
    return v;
  }
  model::Effective& e = v.Effective.emplace();
  e.Chain = eff->ChainIDs;
  e.Apps = eff->AppIDs;
  e.ImageID = eff->Build.ImageID;
  e.EditionIndex = eff->Build.EditionIndex;
  e.Ring = eff->Build.Ring;
  e.Finish = eff->Build.Finish;
  e.Tweaks = eff->Tweaks;
  e.Scripts = static_cast<std::int64_t>(eff->Scripts.size());
  return v;
}

// The first refusal of a build's references, or an empty text when they are sound. id is the
// build being updated (empty for a new one).
std::string checkBuild(const ClientsEnv& env, const model::Build& b, const std::string& id) {
  if (!b.ClientID.empty() && !env.Clients.Get(b.ClientID)) return cm::kNoSuchClient;
  if (!b.ParentID.empty()) {
    auto parent = env.Builds.Get(b.ParentID);
    if (!parent) return cm::kNoSuchParent;
    // A parent without a client may serve any build. A build without a client cannot take a
    // client's build as parent, since the empty ID differs from the parent's.
    if (!parent->ClientID.empty() && parent->ClientID != b.ClientID) return cm::kParentOtherClient;
    model::Build cur = std::move(*parent);
    // Walks up from the new parent and looks for the build being saved. If B inherits from A,
    // giving A the parent B starts at B, steps to A and finds the loop.
    for (int i = 0; i < kParentWalk; ++i) {
      // A new build has no ID yet, so nothing in the chain can lead back to it.
      if (!id.empty() && cur.ID == id) return cm::kParentLoop;
      if (cur.ParentID.empty()) break;
      auto next = env.Builds.Get(cur.ParentID);
      // An ancestor that cannot be read ends the walk without a refusal; only the direct parent
      // must exist.
      if (!next) break;
      cur = std::move(*next);
    }
  }
  if (!b.ImageID.empty() && !env.Images.Get(b.ImageID)) return cm::kNoSuchImage;
  return "";
}

}  // namespace

// Everything up to the time zone and naming pattern is settled before creating and updating part
// ways, so both follow the same rules and a refused input reaches no record.
Result<model::PublicClient> SaveClient(const ClientsEnv& env, const std::string& id, ClientSave in,
                                       const std::string& actor) {
  model::Client c = std::move(in.client);
  c.Name = std::string(TrimSpace(c.Name));
  c.Code = ToUpper(TrimSpace(c.Code));
  if (c.Name.empty()) return refuse(cm::kClientName);
  if (c.Code.empty()) {
    // The code is derived from the name with random bytes at hand; a failure to make one ends the
    // save.
    auto code = deploy::ClientCodeFromName(c.Name, [](std::span<std::uint8_t> b) { return platform::RandomBytes(b); });
    if (!code) return std::unexpected(code.error());
    c.Code = *code;
  }
  // Anything but exactly "domain", including an empty or differently cased text, becomes
  // "workgroup".
  if (c.JoinType != "domain") c.JoinType = "workgroup";
  // Windows setup fails on a time zone it does not know: only its own IDs are stored.
  if (auto tz = TrimSpace(c.TimeZone); !tz.empty()) {
    auto zone = deploy::FindWindowsTimeZone(tz);
    if (!zone) return refuse(fmt::format(cm::kUnknownTimeZone, Quote(c.TimeZone)));
    // The ID from the table replaces the text as sent, so the stored spelling is the table's.
    c.TimeZone = std::string(zone->ID);
  } else {
    c.TimeZone.clear();
  }
  if (c.NamingPattern.empty()) c.NamingPattern = "{CLIENT}-{SERIAL}";
  const Time now = env.Clock.Now();
  const auto& box = env.Secrets;

  model::Client saved;
  if (id.empty()) {
    // An ID sent along for a new client is dropped.
    c.ID.clear();
    c.LocalAdminPassword = box.Seal(c.LocalAdminPassword);
    c.DomainPassword = box.Seal(c.DomainPassword);
    c.ProductKey = box.Seal(c.ProductKey);
    for (auto& v : c.Variables) {
      // The flag belongs to views and is never stored as true here.
      v.IsSet = false;
      if (v.Secret) v.Value = box.Seal(v.Value);
    }
    c.Created = now;
    c.Updated = now;
    // Computer names are numbered from 1 unless a positive start was sent.
    if (c.NextSequence <= 0) c.NextSequence = 1;
    auto put = env.Clients.Put(std::move(c));
    if (!put) return std::unexpected(put.error());
    saved = std::move(*put);
    AuditLog(env.Audit, env.Clock.Now(), actor, cm::kAuditCreateClient, saved.Name);
  } else {
    auto res = env.Clients.Update(id, [&](model::Client& stored) -> Status {
      // Old variables by name in upper case; with repeated names the first one counts.
      std::map<std::string, const model::Variable*> old;
      // The map points into stored, so it can be used only until stored is overwritten at the end
      // of this function.
      for (const auto& v : stored.Variables) old.emplace(ToUpper(v.Name), &v);
      // Copied rather than moved, so c stays whole and a second run of this function would give
      // the same result.
      model::Client next = c;
      // Identity and creation time come from the stored record, whatever the caller sent.
      next.ID = stored.ID;
      next.Created = stored.Created;
      next.Updated = now;
      next.LocalAdminPassword =
          nextSecret(box, in.clearLocalAdminPassword, c.LocalAdminPassword, stored.LocalAdminPassword);
      next.DomainPassword = nextSecret(box, in.clearDomainPassword, c.DomainPassword, stored.DomainPassword);
      next.ProductKey = nextSecret(box, in.clearProductKey, c.ProductKey, stored.ProductKey);
      for (auto& v : next.Variables) {
        v.IsSet = false;
        // For a plain variable an empty value is taken literally and empties it; the
        // keep-when-empty rule is for secrets.
        if (!v.Secret) continue;
        if (!v.Value.empty()) {
          v.Value = box.Seal(v.Value);
          continue;
        }
        auto it = old.find(ToUpper(v.Name));
        // An empty secret keeps the earlier sealed value if the variable was secret before. One
        // that was plain until now becomes empty, because its old text was never sealed and must
        // not pass for a sealed value.
        v.Value = it != old.end() && it->second->Secret ? it->second->Value : "";
      }
      // Comes last, since it destroys the variables that old points to.
      stored = std::move(next);
      return {};
    });
    if (!res) return std::unexpected(res.error());
    saved = std::move(*res);
    AuditLog(env.Audit, env.Clock.Now(), actor, cm::kAuditUpdateClient, saved.Name);
  }
  env.Events.Publish(model::EventKind::kClient, saved.ID);
  return publicClient(env, saved);
}

Result<model::PublicClient> CloneClient(const ClientsEnv& env, const std::string& id, const std::string& name,
                                        const std::string& code, const std::string& actor) {
  auto src = env.Clients.Get(id);
  if (!src) return std::unexpected(src.error());
  const Time now = env.Clock.Now();
  // Secrets are copied in their sealed form and are not sealed again.
  model::Client copy = *src;
  copy.ID.clear();
  copy.Name = TrimSpace(name).empty() ? src->Name + cm::kCopySuffix : name;
  copy.Code = ToUpper(TrimSpace(code));
  copy.Created = now;
  copy.Updated = now;
  // The copy numbers its machines from the start instead of carrying on the source's sequence.
  copy.NextSequence = 1;
  // The client is stored before its builds, because they are given its new ID.
  if (auto st = env.Clients.Put(copy); !st) return std::unexpected(st.error());

  // Builds without a client are shared and not copied; copied builds go on referring to them
  // through their parent.
  auto builds = env.Builds.Find([&](const model::Build& b) { return b.ClientID == src->ID; });
  for (auto& b : builds) {
    // Parents stay as they are: a copy of a build that inherited from another build of the
    // source client still inherits from that build.
    b.ID.clear();
    b.ClientID = copy.ID;
    b.Created = now;
    b.Updated = now;
    if (auto st = env.Builds.Put(b); !st) return std::unexpected(st.error());
    env.Events.Publish(model::EventKind::kBuild, b.ID);
  }
  AuditLog(env.Audit, env.Clock.Now(), actor, cm::kAuditCloneClient, src->Name, copy.Name);
  env.Events.Publish(model::EventKind::kClient, copy.ID);
  return publicClient(env, copy);
}

Status DeleteClient(const ClientsEnv& env, const std::string& id, const std::string& actor) {
  auto c = env.Clients.Get(id);
  if (!c) return std::unexpected(c.error());
  // Only active deployments stand in the way; finished ones stay on record with the ID of the
  // deleted client.
  if (env.Deployments.First([&](const model::Deployment& d) { return d.ClientID == id && d.Active(); })) {
    return inUse(cm::kClientImaging);
  }
  auto builds = env.Builds.Find([&](const model::Build& b) { return b.ClientID == id; });
  for (const auto& b : builds) {
    // An event goes out just for a build that was really deleted.
    if (env.Builds.Delete(b.ID)) env.Events.Publish(model::EventKind::kBuild, b.ID);
  }
  env.Prestages.DeleteWhere([&](const model::Prestage& p) { return p.ClientID == id; });
  if (auto st = env.Clients.Delete(id); !st) return st;
  // The name comes from the copy read at the start, as the record is gone by now.
  AuditLog(env.Audit, env.Clock.Now(), actor, cm::kAuditDeleteClient, c->Name);
  env.Events.Publish(model::EventKind::kClient, id);
  return {};
}

std::vector<model::PublicClient> ClientViews(const ClientsEnv& env) {
  auto clients = env.Clients.All();
  sortByName(clients, [](const model::Client& c) -> const std::string& { return c.Name; });
  // Counted once for all views; counting per client would scan both collections again for each
  // row.
  auto n = countClients(env);
  std::vector<model::PublicClient> out;
  out.reserve(clients.size());
  for (const auto& c : clients) out.push_back(publicClient(c, n));
  return out;
}

Result<model::PublicClient> ClientView(const ClientsEnv& env, const std::string& id) {
  auto c = env.Clients.Get(id);
  if (!c) return std::unexpected(c.error());
  return publicClient(env, *c);
}

Result<model::BuildView> SaveBuild(const ClientsEnv& env, const std::string& id, model::Build b,
                                   const std::string& actor) {
  b.Name = std::string(TrimSpace(b.Name));
  if (b.Name.empty()) return refuse(cm::kBuildName);
  // The ID is passed on so that the parent walk can recognise the build being updated.
  if (auto refusal = checkBuild(env, b, id); !refusal.empty()) return refuse(std::move(refusal));
  const Time now = env.Clock.Now();
  model::Build saved;
  if (id.empty()) {
    b.ID.clear();
    b.Created = now;
    b.Updated = now;
    auto put = env.Builds.Put(std::move(b));
    if (!put) return std::unexpected(put.error());
    saved = std::move(*put);
    AuditLog(env.Audit, env.Clock.Now(), actor, cm::kAuditCreateBuild, saved.Name);
  } else {
    auto res = env.Builds.Update(id, [&](model::Build& stored) -> Status {
      // The sent build replaces the stored one as a whole, apart from the ID and creation time
      // restored below.
      model::Build next = b;
      next.ID = stored.ID;
      next.Created = stored.Created;
      next.Updated = now;
      stored = std::move(next);
      return {};
    });
    if (!res) return std::unexpected(res.error());
    saved = std::move(*res);
    AuditLog(env.Audit, env.Clock.Now(), actor, cm::kAuditUpdateBuild, saved.Name);
  }
  env.Events.Publish(model::EventKind::kBuild, saved.ID);
  // The indexes are read after the save, so the resolved view already includes this change.
  return buildView(saved, indexes(env));
}

Status DeleteBuild(const ClientsEnv& env, const std::string& id, const std::string& actor) {
  auto b = env.Builds.Get(id);
  if (!b) return std::unexpected(b.error());
  // Children are looked for across all clients, since a shared build may have heirs in several of
  // them.
  auto children = env.Builds.Find([&](const model::Build& x) { return x.ParentID == id; });
  if (!children.empty()) {
    return inUse(fmt::format(cm::kBuildHasChildren, children.size(), Quote(children.front().Name)));
  }
  if (env.Deployments.First([&](const model::Deployment& d) { return d.BuildID == id && d.Active(); })) {
    return inUse(cm::kBuildImaging);
  }
  if (auto st = env.Builds.Delete(id); !st) return st;
  AuditLog(env.Audit, env.Clock.Now(), actor, cm::kAuditDeleteBuild, b->Name);
  env.Events.Publish(model::EventKind::kBuild, id);
  return {};
}

std::vector<model::BuildView> BuildViews(const ClientsEnv& env) {
  auto ix = indexes(env);
  std::vector<model::BuildView> out;
  out.reserve(ix.builds.size());
  for (const auto& [_, b] : ix.builds) out.push_back(buildView(b, ix));
  // Sorted at the end, because the views are built in the order of the index, which is by no means
  // the order of names.
  sortByName(out, [](const model::BuildView& v) -> const std::string& { return v.Build.Name; });
  return out;
}

Result<model::BuildView> BuildViewOf(const ClientsEnv& env, const std::string& id) {
  auto b = env.Builds.Get(id);
  if (!b) return std::unexpected(b.error());
  return buildView(*b, indexes(env));
}

}  // namespace olvenk::core
