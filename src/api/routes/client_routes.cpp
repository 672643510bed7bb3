// The routes of clients and builds: lists and views, saving (secrets sealed, cleared or kept),
// cloning a client with its builds, and deletions guarded by what still uses the record.
#include <algorithm>
#include <map>
#include <unordered_map>

#include <boost/json.hpp>

#include "api/http/messages.h"
#include "api/routes/detail/mgmt_limits.h"
#include "api/routes/detail/mgmt_messages.h"
#include "api/routes/reply.h"
#include "api/routes/routes.h"
#include "api/routes/server.h"
#include "base/strings.h"
#include "core/app.h"
#include "core/audit.h"
#include "core/overview.h"
#include "deploy/computer_name.h"
#include "deploy/resolve.h"
#include "deploy/time_zones.h"
#include "model/json.h"
#include "model/json_writer.h"
#include "model/views.h"
#include "platform/random.h"

namespace olvenk::api {

namespace {

using Counts = std::unordered_map<std::string, std::int64_t>;

// Finished deployments and builds per client ID.
struct ClientCounts {
  Counts deployed, builds;
};

ClientCounts countClients(core::App& app) {
  ClientCounts n;
  core::Scan(*app.Deployments, [&](const model::Deployment& d) {
    if (d.Status == "done" && !d.ClientID.empty()) ++n.deployed[d.ClientID];
  });
  core::Scan(*app.Builds, [&](const model::Build& b) {
    if (!b.ClientID.empty()) ++n.builds[b.ClientID];
  });
  return n;
}

std::int64_t countOf(const Counts& m, const std::string& id) {
  auto it = m.find(id);
  return it == m.end() ? 0 : it->second;
}

// The client as the dashboard sees it: stored secrets only as flags saying whether one is set.
std::string publicClientJSON(const model::Client& c, const ClientCounts& n) {
  model::PublicClient v;
  v.Record = c;
  v.LocalAdminPasswordSet = !c.LocalAdminPassword.empty();
  v.DomainPasswordSet = !c.DomainPassword.empty();
  v.ProductKeySet = !c.ProductKey.empty();
  for (const auto& var : c.Variables) {
    model::Variable& pv = v.Variables.emplace_back();
    pv.Name = var.Name;
    pv.Secret = var.Secret;
    if (!var.Secret) pv.Value = var.Value;
    pv.IsSet = !var.Value.empty();
  }
  v.Deployed = countOf(n.deployed, c.ID);
  v.Builds = countOf(n.builds, c.ID);
  return model::ToJSON(v);
}

std::string publicClientJSON(core::App& app, const model::Client& c) { return publicClientJSON(c, countClients(app)); }

// The body of a client save: the record plus the three flags that remove a stored secret.
struct ClientInput {
  model::Client client;
  bool clearLocalAdminPassword = false;
  bool clearDomainPassword = false;
  bool clearProductKey = false;
};

std::optional<ClientInput> readClientInput(http::Request& r, http::ResponseWriter& w) {
  auto body = readBody(r, w);
  if (!body) return std::nullopt;
  ClientInput in;
  if (auto st = model::FromValue(*body, in.client); !st) {
    http::WriteErr(w, 400, fmt::format(http::msg::kInvalidJSON, st.error().message()));
    return std::nullopt;
  }
  if (auto st = decodeFields(*body, [&](JSONFields& f) {
        f("clearLocalAdminPassword", in.clearLocalAdminPassword)("clearDomainPassword", in.clearDomainPassword)(
            "clearProductKey", in.clearProductKey);
      });
      !st) {
    http::WriteErr(w, 400, st.error().message());
    return std::nullopt;
  }
  return in;
}

// The stored secret after a save: cleared, replaced by a new value (sealed), or kept.
std::string nextSecret(const secret::Box& box, bool clear, const std::string& sent, const std::string& stored) {
  if (clear) return "";
  if (!sent.empty()) return box.Seal(sent);
  return stored;
}

void saveClient(Server& s, http::Request& r, http::ResponseWriter& w, const std::string& id) {
  auto& app = s.App();
  auto in = readClientInput(r, w);
  if (!in) return;
  model::Client c = std::move(in->client);
  c.Name = std::string(TrimSpace(c.Name));
  c.Code = ToUpper(TrimSpace(c.Code));
  if (c.Name.empty()) return http::WriteErr(w, 400, msg::kClientName);
  if (c.Code.empty()) {
    auto code = deploy::ClientCodeFromName(c.Name, [](std::span<std::uint8_t> b) { return platform::RandomBytes(b); });
    if (!code) return http::WriteErr(w, 500, code.error().message());
    c.Code = *code;
  }
  if (c.JoinType != "domain") c.JoinType = "workgroup";
  // Windows setup fails on a time zone it does not know: only its own IDs are stored.
  if (auto tz = TrimSpace(c.TimeZone); !tz.empty()) {
    auto zone = deploy::FindWindowsTimeZone(tz);
    if (!zone) return http::WriteErr(w, 400, fmt::format(msg::kUnknownTimeZone, Quote(c.TimeZone)));
    c.TimeZone = std::string(zone->ID);
  } else {
    c.TimeZone.clear();
  }
  if (c.NamingPattern.empty()) c.NamingPattern = "{CLIENT}-{SERIAL}";
  const Time now = app.Now();
  const auto& box = app.Secrets;
  const std::string actor = Server::ClientIP(r);

  model::Client saved;
  if (id.empty()) {
    c.ID.clear();
    c.LocalAdminPassword = box.Seal(c.LocalAdminPassword);
    c.DomainPassword = box.Seal(c.DomainPassword);
    c.ProductKey = box.Seal(c.ProductKey);
    for (auto& v : c.Variables) {
      v.IsSet = false;
      if (v.Secret) v.Value = box.Seal(v.Value);
    }
    c.Created = now;
    c.Updated = now;
    if (c.NextSequence <= 0) c.NextSequence = 1;
    auto put = app.Clients->Put(std::move(c));
    if (notFoundOr(w, put)) return;
    saved = std::move(*put);
    core::AuditLog(app, actor, msg::kAuditCreateClient, saved.Name);
  } else {
    auto res = app.Clients->Update(id, [&](model::Client& stored) -> Status {
      // Old variables by name in upper case; with repeated names the first one counts.
      std::map<std::string, const model::Variable*> old;
      for (const auto& v : stored.Variables) old.emplace(ToUpper(v.Name), &v);
      model::Client next = c;
      next.ID = stored.ID;
      next.Created = stored.Created;
      next.Updated = now;
      next.LocalAdminPassword =
          nextSecret(box, in->clearLocalAdminPassword, c.LocalAdminPassword, stored.LocalAdminPassword);
      next.DomainPassword = nextSecret(box, in->clearDomainPassword, c.DomainPassword, stored.DomainPassword);
      next.ProductKey = nextSecret(box, in->clearProductKey, c.ProductKey, stored.ProductKey);
      for (auto& v : next.Variables) {
        v.IsSet = false;
        if (!v.Secret) continue;
        if (!v.Value.empty()) {
          v.Value = box.Seal(v.Value);
          continue;
        }
        auto it = old.find(ToUpper(v.Name));
        v.Value = it != old.end() && it->second->Secret ? it->second->Value : "";
      }
      stored = std::move(next);
      return {};
    });
    if (notFoundOr(w, res)) return;
    saved = std::move(*res);
    core::AuditLog(app, actor, msg::kAuditUpdateClient, saved.Name);
  }
  app.Events->Publish("client", saved.ID);
  replyJSON(w, 200, publicClientJSON(app, saved));
}

// The optional {"name","code"} of a clone, keys in any case; anything unreadable counts as empty.
std::pair<std::string, std::string> cloneNames(http::Request& r) {
  std::string name, code;
  auto body = http::ReadJSON(r);
  if (body && body->is_object()) {
    for (const auto& [k, v] : body->get_object()) {
      if (!v.is_string()) continue;
      if (EqualFold(k, "name")) name = v.get_string();
      if (EqualFold(k, "code")) code = v.get_string();
    }
  }
  return {std::move(name), std::move(code)};
}

void cloneClient(Server& s, http::Request& r, http::ResponseWriter& w) {
  auto& app = s.App();
  auto src = app.Clients->Get(r.PathValue("id"));
  if (notFoundOr(w, src)) return;
  auto [name, code] = cloneNames(r);
  const Time now = app.Now();
  model::Client copy = *src;
  copy.ID.clear();
  copy.Name = TrimSpace(name).empty() ? src->Name + msg::kCopySuffix : name;
  copy.Code = ToUpper(TrimSpace(code));
  copy.Created = now;
  copy.Updated = now;
  copy.NextSequence = 1;
  if (notFoundOr(w, app.Clients->Put(copy))) return;

  auto builds = app.Builds->Find([&](const model::Build& b) { return b.ClientID == src->ID; });
  for (auto& b : builds) {
    // Parents stay as they are: a copy of a build that inherited from another build of the
    // source client still inherits from that build.
    b.ID.clear();
    b.ClientID = copy.ID;
    b.Created = now;
    b.Updated = now;
    if (notFoundOr(w, app.Builds->Put(b))) return;
    app.Events->Publish("build", b.ID);
  }
  core::AuditLog(app, Server::ClientIP(r), msg::kAuditCloneClient, src->Name, copy.Name);
  app.Events->Publish("client", copy.ID);
  replyJSON(w, 200, publicClientJSON(app, copy));
}

void deleteClient(Server& s, http::Request& r, http::ResponseWriter& w) {
  auto& app = s.App();
  const std::string id = r.PathValue("id");
  auto c = app.Clients->Get(id);
  if (notFoundOr(w, c)) return;
  if (app.Deployments->First([&](const model::Deployment& d) { return d.ClientID == id && d.Active(); })) {
    return http::WriteErr(w, 409, msg::kClientImaging);
  }
  auto builds = app.Builds->Find([&](const model::Build& b) { return b.ClientID == id; });
  for (const auto& b : builds) {
    if (app.Builds->Delete(b.ID)) app.Events->Publish("build", b.ID);
  }
  app.Prestages->DeleteWhere([&](const model::Prestage& p) { return p.ClientID == id; });
  if (notFoundOr(w, app.Clients->Delete(id))) return;
  core::AuditLog(app, Server::ClientIP(r), msg::kAuditDeleteClient, c->Name);
  app.Events->Publish("client", id);
  replyJSON(w, 200, R"({"deleted":true})");
}

// Every build and application by ID, read once for any number of build views.
struct BuildIndexes {
  deploy::BuildIndex builds;
  deploy::AppIndex apps;
};

BuildIndexes indexes(core::App& app) {
  BuildIndexes ix;
  for (auto& b : app.Builds->All()) ix.builds.emplace(b.ID, std::move(b));
  for (auto& a : app.Apps->All()) ix.apps.emplace(a.ID, std::move(a));
  return ix;
}

// {"build": the record, "effective": its resolved recipe} or {"build", "error"} when the
// chain cannot be resolved.
std::string buildViewJSON(const model::Build& b, const BuildIndexes& ix) {
  std::string out;
  model::JsonWriter w(out);
  w.BeginObject();
  w.Key("build");
  w.Raw(model::ToJSON(b));
  auto eff = deploy::Resolve(ix.builds, ix.apps, b);
  if (!eff) {
    w.Key("error");
    w.String(eff.error().message());
    w.EndObject();
    return out;
  }
  auto strings = [&](const char* key, const std::vector<std::string>& items) {
    w.Key(key);
    w.BeginArray();
    for (const auto& i : items) w.String(i);
    w.EndArray();
  };
  w.Key("effective");
  w.BeginObject();
  strings("chain", eff->ChainIDs);
  strings("apps", eff->AppIDs);
  w.Key("imageId");
  w.String(eff->Build.ImageID);
  w.Key("editionIndex");
  w.Int(eff->Build.EditionIndex);
  w.Key("ring");
  w.String(eff->Build.Ring);
  w.Key("finish");
  w.String(eff->Build.Finish);
  w.Key("tweaks");
  w.Raw(model::ToJSON(eff->Tweaks));
  w.Key("scripts");
  w.Int(static_cast<std::int64_t>(eff->Scripts.size()));
  w.EndObject();
  w.EndObject();
  return out;
}

// The first refusal of a build's references, or nullopt when they are sound. id is the build
// being updated (empty for a new one).
std::optional<std::string> checkBuild(core::App& app, const model::Build& b, const std::string& id) {
  if (!b.ClientID.empty() && !app.Clients->Get(b.ClientID)) return msg::kNoSuchClient;
  if (!b.ParentID.empty()) {
    auto parent = app.Builds->Get(b.ParentID);
    if (!parent) return msg::kNoSuchParent;
    if (!parent->ClientID.empty() && parent->ClientID != b.ClientID) return msg::kParentOtherClient;
    model::Build cur = std::move(*parent);
    for (int i = 0; i < limits::kParentWalk; ++i) {
      if (!id.empty() && cur.ID == id) return msg::kParentLoop;
      if (cur.ParentID.empty()) break;
      auto next = app.Builds->Get(cur.ParentID);
      if (!next) break;
      cur = std::move(*next);
    }
  }
  if (!b.ImageID.empty() && !app.Images->Get(b.ImageID)) return msg::kNoSuchImage;
  return std::nullopt;
}

void saveBuild(Server& s, http::Request& r, http::ResponseWriter& w, const std::string& id) {
  auto& app = s.App();
  model::Build b;
  b.DiskIndex = -1;  // a body without "diskIndex" means no disk chosen
  if (!readRecord(r, w, b)) return;
  b.Name = std::string(TrimSpace(b.Name));
  if (b.Name.empty()) return http::WriteErr(w, 400, msg::kBuildName);
  if (auto refusal = checkBuild(app, b, id)) return http::WriteErr(w, 400, *refusal);
  const Time now = app.Now();
  const std::string actor = Server::ClientIP(r);
  model::Build saved;
  if (id.empty()) {
    b.ID.clear();
    b.Created = now;
    b.Updated = now;
    auto put = app.Builds->Put(std::move(b));
    if (notFoundOr(w, put)) return;
    saved = std::move(*put);
    core::AuditLog(app, actor, msg::kAuditCreateBuild, saved.Name);
  } else {
    auto res = app.Builds->Update(id, [&](model::Build& stored) -> Status {
      model::Build next = b;
      next.ID = stored.ID;
      next.Created = stored.Created;
      next.Updated = now;
      stored = std::move(next);
      return {};
    });
    if (notFoundOr(w, res)) return;
    saved = std::move(*res);
    core::AuditLog(app, actor, msg::kAuditUpdateBuild, saved.Name);
  }
  app.Events->Publish("build", saved.ID);
  replyJSON(w, 200, buildViewJSON(saved, indexes(app)));
}

void deleteBuild(Server& s, http::Request& r, http::ResponseWriter& w) {
  auto& app = s.App();
  const std::string id = r.PathValue("id");
  auto b = app.Builds->Get(id);
  if (notFoundOr(w, b)) return;
  auto children = app.Builds->Find([&](const model::Build& x) { return x.ParentID == id; });
  if (!children.empty()) {
    return http::WriteErr(w, 409, fmt::format(msg::kBuildHasChildren, children.size(), Quote(children.front().Name)));
  }
  if (app.Deployments->First([&](const model::Deployment& d) { return d.BuildID == id && d.Active(); })) {
    return http::WriteErr(w, 409, msg::kBuildImaging);
  }
  if (notFoundOr(w, app.Builds->Delete(id))) return;
  core::AuditLog(app, Server::ClientIP(r), msg::kAuditDeleteBuild, b->Name);
  app.Events->Publish("build", id);
  replyJSON(w, 200, R"({"deleted":true})");
}

// Records sorted by name compared in lower case.
template <class T>
void sortByName(std::vector<T>& items) {
  std::vector<std::pair<std::string, std::size_t>> order;
  order.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) order.emplace_back(ToLower(items[i].Name), i);
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (const auto& [_, i] : order) sorted.push_back(std::move(items[i]));
  items = std::move(sorted);
}

}  // namespace

void registerClientRoutes(Server& s) {
  auto& app = s.App();
  auto& mux = s.Mux();

  mux.Handle("GET /api/clients", [&app](http::Request&, http::ResponseWriter& w) {
    auto clients = app.Clients->All();
    sortByName(clients);
    auto n = countClients(app);
    replyJSON(w, 200, jsonArray(clients, [&](const model::Client& c) { return publicClientJSON(c, n); }));
  });
  mux.Handle("GET /api/clients/{id}", [&app](http::Request& r, http::ResponseWriter& w) {
    auto c = app.Clients->Get(r.PathValue("id"));
    if (notFoundOr(w, c)) return;
    replyJSON(w, 200, publicClientJSON(app, *c));
  });
  mux.Handle("POST /api/clients", [&s](http::Request& r, http::ResponseWriter& w) { saveClient(s, r, w, ""); });
  mux.Handle("PUT /api/clients/{id}",
             [&s](http::Request& r, http::ResponseWriter& w) { saveClient(s, r, w, r.PathValue("id")); });
  mux.Handle("DELETE /api/clients/{id}", [&s](http::Request& r, http::ResponseWriter& w) { deleteClient(s, r, w); });
  mux.Handle("POST /api/clients/{id}/clone", [&s](http::Request& r, http::ResponseWriter& w) { cloneClient(s, r, w); });

  mux.Handle("GET /api/builds", [&app](http::Request&, http::ResponseWriter& w) {
    auto ix = indexes(app);
    std::vector<model::Build> builds;
    builds.reserve(ix.builds.size());
    for (const auto& [_, b] : ix.builds) builds.push_back(b);
    sortByName(builds);
    replyJSON(w, 200, jsonArray(builds, [&](const model::Build& b) { return buildViewJSON(b, ix); }));
  });
  mux.Handle("GET /api/builds/{id}", [&app](http::Request& r, http::ResponseWriter& w) {
    auto b = app.Builds->Get(r.PathValue("id"));
    if (notFoundOr(w, b)) return;
    replyJSON(w, 200, buildViewJSON(*b, indexes(app)));
  });
  mux.Handle("POST /api/builds", [&s](http::Request& r, http::ResponseWriter& w) { saveBuild(s, r, w, ""); });
  mux.Handle("PUT /api/builds/{id}",
             [&s](http::Request& r, http::ResponseWriter& w) { saveBuild(s, r, w, r.PathValue("id")); });
  mux.Handle("DELETE /api/builds/{id}", [&s](http::Request& r, http::ResponseWriter& w) { deleteBuild(s, r, w); });
}

}  // namespace olvenk::api
