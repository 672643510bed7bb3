// Clients and builds over HTTP: views without secrets, sealing, clone, guarded deletes, build
// references and the resolved recipe.
#include <algorithm>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "api/routes/server_fixture.h"

using namespace olvenk;
using namespace olvenk::testing;
namespace json = boost::json;

namespace {

// Sends the same X-OLVENK header as del below, plus the JSON content type. The caller passes a
// full URL, which ClientLab::url builds.
HttpReply put(const std::string& url, const std::string& body) {
  return Http({"PUT", url, {"X-OLVENK: 1", "Content-Type: application/json"}, body, 30000});
}
HttpReply del(const std::string& url) { return Http({"DELETE", url, {"X-OLVENK: 1"}, "", 30000}); }

// Returns a copy, so the result outlives the parsed value. A body that is not a JSON object throws
// and fails the test.
json::object obj(const HttpReply& r) {
  auto v = json::parse(r.body);
  return v.as_object();
}

// Throws when the reply has no "error" text, so a success reply cannot pass for a refusal.
std::string error(const HttpReply& r) {
  auto v = json::parse(r.body);
  return std::string(v.at("error").as_string());
}

// Collects hub events from the moment it is built. Tests create it after their setup writes so
// that drain shows just the events of the request under test. It must be declared after the
// fixture: locals are destroyed in reverse order, so cancel then runs while the hub still exists.
struct Events {
  std::shared_ptr<core::Subscription> sub;
  std::function<void()> cancel;
  explicit Events(core::Hub& hub) { std::tie(sub, cancel) = hub.Subscribe(); }
  ~Events() { cancel(); }
  // "type:id" of every event since the last call.
  std::vector<std::string> drain() {
    // Takes what is queued and stops at the first empty result, in order of arrival. The exact
    // comparisons in the tests therefore need a route to publish its events before its reply is
    // sent.
    std::vector<std::string> out;
    while (auto e = sub->TryNext()) out.push_back(e->Type + ":" + e->ID);
    return out;
  }
};

struct ClientLab : ServerFixture {
  ClientLab() { start(); }
  std::string url(const std::string& rel) const { return base + rel; }
  // Matches the action text exactly; tests index into the result with at(0), which throws when no
  // entry was written.
  std::vector<model::AuditEntry> audit(const std::string& action) {
    return app->Audit->Find([&](const model::AuditEntry& e) { return e.Action == action; });
  }
};

// The plain texts the tests send as secrets. expectNoSecrets looks for these and no others, so a
// new secret used in a test has to be added here to be covered.
const char* kSecrets[] = {"Adm1n-Pa55!", "D0main-Pa55!", "ABCDE-FGHIJ-KLMNO-PQRST-UVWXY", "var-secret-42"};

// Checks both forms a secret could take in a reply: the plain text and the sealed text, which
// begins with "enc:v1:".
void expectNoSecrets(const HttpReply& r) {
  for (const char* s : kSecrets) EXPECT_EQ(r.body.find(s), std::string::npos) << s << " leaked in " << r.body;
  EXPECT_EQ(r.body.find("enc:v1:"), std::string::npos) << r.body;
}

}  // namespace

// The request mixes values the server must ignore, correct or seal. The caller's id is replaced,
// the name is trimmed, joinType "Domain" is stored as "workgroup" and nextSequence 0 becomes 1,
// all without a refusal.
TEST(ClientRoutes, CreateSealsSecretsAndShowsOnlyFlags) {
  ClientLab f;
  Events ev(*f.app->Events);
  auto r = PostJSON(f.url("/api/clients"), R"({
    "id": "chosen-by-caller", "name": "  Acme Corp ", "joinType": "Domain", "nextSequence": 0,
    "localAdminPassword": "Adm1n-Pa55!", "domainPassword": "D0main-Pa55!",
    "productKey": "ABCDE-FGHIJ-KLMNO-PQRST-UVWXY",
    "variables": [{"name": "SiteCode", "value": "HQ", "secret": false},
                  {"name": "ApiKey", "value": "var-secret-42", "secret": true, "isSet": false},
                  {"name": "Empty", "value": "", "secret": true}]})");
  ASSERT_EQ(r.status, 200) << r.body;
  expectNoSecrets(r);
  auto v = obj(r);
  std::vector<std::string> keys;
  for (const auto& [k, _] : v) keys.emplace_back(k);
  // Sorted so that the comparison does not depend on the order of keys in the reply. The list is
  // exact, so a field added to the client view fails here until it is listed, which makes someone
  // decide whether it may be shown.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"archived",
                                            "builds",
                                            "code",
                                            "color",
                                            "created",
                                            "deployed",
                                            "domain",
                                            "domainOU",
                                            "domainPasswordSet",
                                            "domainUser",
                                            "id",
                                            "joinType",
                                            "keyboard",
                                            "localAdmin",
                                            "localAdminPasswordSet",
                                            "locale",
                                            "name",
                                            "namingPattern",
                                            "nextSequence",
                                            "notes",
                                            "organization",
                                            "productKeySet",
                                            "randomizeAdmin",
                                            "timeZone",
                                            "updated",
                                            "variables",
                                            "workgroup"}));
  std::string id(v.at("id").as_string());
  EXPECT_NE(id, "chosen-by-caller");
  EXPECT_EQ(v.at("name"), "Acme Corp");
  // No code was sent, so one is made from the name: "Acme Corp" without its space, cut to six
  // letters and upper-cased, gives ACMECO.
  EXPECT_EQ(v.at("code"), "ACMECO");
  EXPECT_EQ(v.at("joinType"), "workgroup");
  EXPECT_EQ(v.at("namingPattern"), "{CLIENT}-{SERIAL}");
  EXPECT_EQ(v.at("nextSequence"), 1);
  EXPECT_EQ(v.at("localAdminPasswordSet"), true);
  EXPECT_EQ(v.at("domainPasswordSet"), true);
  EXPECT_EQ(v.at("productKeySet"), true);
  // Compared as text to pin which keys are left out as well as their values. A plain variable
  // shows its value, a filled secret shows isSet alone, and an empty secret has neither key.
  EXPECT_EQ(json::serialize(v.at("variables")),
            R"([{"name":"SiteCode","value":"HQ","secret":false,"isSet":true},)"
            R"({"name":"ApiKey","secret":true,"isSet":true},{"name":"Empty","secret":true}])");

  auto stored = f.app->Clients->Get(id);
  ASSERT_TRUE(stored);
  // Variables[1] is ApiKey, the secret variable that was sent with a value. Pointers are used so
  // that a failure prints the stored field itself.
  for (const std::string* sealed :
       {&stored->LocalAdminPassword, &stored->DomainPassword, &stored->ProductKey, &stored->Variables[1].Value}) {
    EXPECT_TRUE(sealed->starts_with("enc:v1:")) << *sealed;
  }
  // Opening the sealed key shows that the original text can be recovered, not just that the field
  // carries the prefix.
  EXPECT_EQ(*f.app->Secrets.Open(stored->ProductKey), "ABCDE-FGHIJ-KLMNO-PQRST-UVWXY");
  EXPECT_EQ(stored->Variables[0].Value, "HQ");
  auto a = f.audit("create client");
  ASSERT_EQ(a.size(), 1u);
  // With no password set there is no sign-in to name, and the actor recorded is the loopback
  // address the test connects from.
  EXPECT_EQ(a[0].Actor, "127.0.0.1");
  EXPECT_EQ(a[0].Target, "Acme Corp");
  EXPECT_EQ(ev.drain(), std::vector<std::string>{"client:" + id});

  auto got = Get(f.url("/api/clients/" + id));
  // Byte for byte the same view as the create reply, so the checks above hold for a later read
  // too.
  EXPECT_EQ(got.body, r.body);
}

TEST(ClientRoutes, UpdateKeepsClearsAndReplacesSecrets) {
  ClientLab f;
  auto created = PostJSON(f.url("/api/clients"), R"({"name": "Acme", "code": " acm ", "nextSequence": 7,
    "localAdminPassword": "Adm1n-Pa55!", "domainPassword": "D0main-Pa55!", "productKey": "OLD-KEY",
    "variables": [{"name": "ApiKey", "value": "var-secret-42", "secret": true},
                  {"name": "Token", "value": "tok-1", "secret": true},
                  {"name": "Plain", "value": "p", "secret": false}]})");
  ASSERT_EQ(created.status, 200);
  auto v = obj(created);
  // The code is trimmed and upper-cased: " acm " becomes ACM.
  EXPECT_EQ(v.at("code"), "ACM");
  EXPECT_EQ(v.at("nextSequence"), 7);
  std::string id(v.at("id").as_string());
  // Snapshot of the sealed values and the creation time, taken before the update so that the kept
  // fields can be compared with it below.
  auto before = *f.app->Clients->Get(id);

  Events ev(*f.app->Events);
  // Empty secrets keep what is stored, a clear flag removes, a new value replaces. A secret
  // variable renamed only in case keeps its value; one renamed otherwise, or one that was not
  // secret before, is empty. The sequence is taken as sent.
  auto r = put(f.url("/api/clients/" + id), R"({"name": "Acme Ltd", "code": "ACM", "nextSequence": 0,
    "localAdminPassword": "", "clearDomainPassword": true, "productKey": "ABCDE-FGHIJ-KLMNO-PQRST-UVWXY",
    "created": "2001-01-01T00:00:00Z",
    "variables": [{"name": "APIKEY", "value": "", "secret": true},
                  {"name": "Token2", "value": "", "secret": true},
                  {"name": "Plain", "value": "", "secret": true}]})");
  ASSERT_EQ(r.status, 200) << r.body;
  expectNoSecrets(r);
  v = obj(r);
  EXPECT_EQ(v.at("localAdminPasswordSet"), true);
  EXPECT_EQ(v.at("domainPasswordSet"), false);
  EXPECT_EQ(v.at("productKeySet"), true);
  // Zero is kept here, while the create route turns 0 into 1.
  EXPECT_EQ(v.at("nextSequence"), 0);
  EXPECT_EQ(json::serialize(v.at("variables")),
            R"([{"name":"APIKEY","secret":true,"isSet":true},{"name":"Token2","secret":true},)"
            R"({"name":"Plain","secret":true}])");
  auto after = *f.app->Clients->Get(id);
  // Compares the sealed texts, not the opened ones, so the stored value must be carried over as it
  // was.
  EXPECT_EQ(after.LocalAdminPassword, before.LocalAdminPassword);
  EXPECT_EQ(after.DomainPassword, "");
  EXPECT_EQ(*f.app->Secrets.Open(after.ProductKey), "ABCDE-FGHIJ-KLMNO-PQRST-UVWXY");
  // APIKEY found the value stored under ApiKey. Token2 matches no stored name and Plain was not
  // secret before, so those two show no isSet above.
  EXPECT_EQ(after.Variables[0].Value, before.Variables[0].Value);
  // The body sent a created date in 2001; it is ignored and the stored time stays.
  EXPECT_TRUE(after.Created.Equal(before.Created));
  EXPECT_EQ(after.Name, "Acme Ltd");
  EXPECT_EQ(f.audit("update client").at(0).Target, "Acme Ltd");
  EXPECT_EQ(ev.drain(), std::vector<std::string>{"client:" + id});

  // Clearing the administrator password; the view says so.
  r = put(f.url("/api/clients/" + id), R"({"name": "Acme Ltd", "clearLocalAdminPassword": true})");
  // The flag alone is enough; the body sends no password field beside it.
  EXPECT_EQ(obj(r).at("localAdminPasswordSet"), false);
  EXPECT_EQ(f.app->Clients->Get(id)->LocalAdminPassword, "");
}

// An empty error in a case stands for the JSON refusal, whose text ends in parser detail, so its
// fixed beginning is compared instead. A name of 5 is well-formed JSON of the wrong type and gets
// that same refusal.
TEST(ClientRoutes, Refusals) {
  ClientLab f;
  struct Case {
    std::string method, path, body;
    int status;
    std::string error;
  } cases[] = {
      {"POST", "/api/clients", R"({"name": "   "})", 400, "Give the client a name"},
      {"POST", "/api/clients", R"({"name": 5})", 400, ""},
      {"POST", "/api/clients", "{not json", 400, ""},
      {"PUT", "/api/clients/nosuchclient1", R"({"name": "A"})", 404, "Not found"},
      {"GET", "/api/clients/nosuchclient1", "", 404, "Not found"},
      {"DELETE", "/api/clients/nosuchclient1", "", 404, "Not found"},
      {"POST", "/api/clients/nosuchclient1/clone", "", 404, "Not found"},
      {"GET", "/api/builds/nosuchbuild12", "", 404, "Not found"},
      {"PUT", "/api/builds/nosuchbuild12", R"({"name": "B"})", 404, "Not found"},
      {"DELETE", "/api/builds/nosuchbuild12", "", 404, "Not found"},
  };
  for (const auto& c : cases) {
    // Sent without a content type, unlike the put helper; the bodies are still read as JSON, as
    // the "Give the client a name" answer shows.
    auto r = Http({c.method, f.url(c.path), {"X-OLVENK: 1"}, c.body, 30000});
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << r.body;
    if (c.error.empty()) {
      EXPECT_TRUE(error(r).starts_with("The request was not valid JSON: ")) << r.body;
    } else {
      EXPECT_EQ(error(r), c.error) << c.method << " " << c.path;
    }
  }
  // No refusal stored a client or left an audit entry, not even those for known actions on unknown
  // IDs.
  EXPECT_EQ(f.app->Clients->Count(), 0u);
  EXPECT_EQ(f.app->Audit->Count(), 0u);
}

TEST(ClientRoutes, ListSortedWithCounts) {
  ClientLab f;
  // IDs in creation order, so ids[0] is beta and ids[2] is gamma; the sorted list below has them
  // at positions 2 and 3.
  std::vector<std::string> ids;
  for (const char* n : {"beta", "Alpha", "gamma", "ALPHA two"}) {
    // The doubled braces are fmt's escape for the literal braces of the JSON object.
    ids.emplace_back(obj(PostJSON(f.url("/api/clients"), fmt::format(R"({{"name":"{}"}})", n))).at("id").as_string());
  }
  auto archived = put(f.url("/api/clients/" + ids[2]), R"({"name":"gamma","archived":true})");
  ASSERT_EQ(archived.status, 200);
  // Written straight to the store, as no machine is imaging here. Of the four, the two marked done
  // are counted in deployed; failed and running are not.
  for (const char* status : {"done", "done", "failed", "running"}) {
    model::Deployment d;
    d.ClientID = ids[0];
    d.Status = model::FromText<model::DeploymentStatus>(status).value();
    EXPECT_TRUE(f.app->Deployments->Put(d));
  }
  model::Build b;
  b.Name = "b";
  b.ClientID = ids[0];
  EXPECT_TRUE(f.app->Builds->Put(b));
  auto list = json::parse(Get(f.url("/api/clients")).body).as_array();
  std::vector<std::string> names;
  for (const auto& c : list) names.emplace_back(c.at("name").as_string());
  // The order ignores case: by plain byte order "ALPHA two" would come before "Alpha". The
  // archived client is still listed.
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "ALPHA two", "beta", "gamma"}));
  EXPECT_EQ(list[2].at("deployed"), 2);
  EXPECT_EQ(list[2].at("builds"), 1);
  EXPECT_EQ(list[3].at("archived"), true);
}

TEST(ClientRoutes, CloneCopiesClientAndBuilds) {
  ClientLab f;
  auto src = obj(PostJSON(f.url("/api/clients"), R"({"name":"Acme","code":"ACM","nextSequence":40,
      "localAdminPassword":"Adm1n-Pa55!","variables":[{"name":"K","value":"var-secret-42","secret":true}]})"));
  std::string srcID(src.at("id").as_string());
  // Each build is stored before its ID is used as the next one's ParentID, giving the chain MSP
  // base, Acme base, Acme laptops. MSP base has no client, so it does not belong to the one being
  // cloned.
  model::Build msp, base, child;
  msp.Name = "MSP base";
  EXPECT_TRUE(f.app->Builds->Put(msp));
  base.Name = "Acme base";
  base.ClientID = srcID;
  base.ParentID = msp.ID;
  EXPECT_TRUE(f.app->Builds->Put(base));
  child.Name = "Acme laptops";
  child.ClientID = srcID;
  child.ParentID = base.ID;
  EXPECT_TRUE(f.app->Builds->Put(child));

  Events ev(*f.app->Events);
  auto r = PostJSON(f.url("/api/clients/" + srcID + "/clone"), "");
  ASSERT_EQ(r.status, 200) << r.body;
  expectNoSecrets(r);
  auto copy = obj(r);
  std::string copyID(copy.at("id").as_string());
  EXPECT_NE(copyID, srcID);
  EXPECT_EQ(copy.at("name"), "Acme (copy)");
  // The code is left blank instead of repeated, and the sequence starts again at 1 although the
  // source stood at 40.
  EXPECT_EQ(copy.at("code"), "");
  EXPECT_EQ(copy.at("nextSequence"), 1);
  EXPECT_EQ(copy.at("localAdminPasswordSet"), true);
  EXPECT_EQ(copy.at("builds"), 2);
  auto stored = *f.app->Clients->Get(copyID);
  // The sealed texts are equal, so the secrets are copied as stored and the reply can show them as
  // set without their values.
  EXPECT_EQ(stored.LocalAdminPassword, f.app->Clients->Get(srcID)->LocalAdminPassword);
  EXPECT_EQ(stored.Variables, f.app->Clients->Get(srcID)->Variables);

  auto copies = f.app->Builds->Find([&](const model::Build& b) { return b.ClientID == copyID; });
  ASSERT_EQ(copies.size(), 2u);
  // Keyed by name because the order in which Find returns the copies is not relied on.
  std::map<std::string, std::string> parentByName;
  for (const auto& b : copies) parentByName[b.Name] = b.ParentID;
  // Parents are copied unchanged: the copied child still inherits from the source's build.
  EXPECT_EQ(parentByName["Acme base"], msp.ID);
  // The parent is the source's own Acme base, not its copy, so a later change to the source build
  // can still reach the clone's recipe.
  EXPECT_EQ(parentByName["Acme laptops"], base.ID);
  // Three originals and two copies; the MSP-wide build is shared, not cloned.
  EXPECT_EQ(f.app->Builds->Count(), 5u);
  auto a = f.audit("clone client");
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].Target, "Acme");
  EXPECT_EQ(a[0].Details, "Acme (copy)");
  auto events = ev.drain();
  ASSERT_FALSE(events.empty());
  // Just the last event is pinned: the client's comes after any others the clone publishes.
  EXPECT_EQ(events.back(), "client:" + copyID);

  // A body names the copy; its keys in any case.
  auto named = obj(PostJSON(f.url("/api/clients/" + srcID + "/clone"), R"({"NAME":"Beta","Code":"bt"})"));
  // The keys are sent as NAME and Code and are still matched; the code "bt" is upper-cased as on a
  // save.
  EXPECT_EQ(named.at("name"), "Beta");
  EXPECT_EQ(named.at("code"), "BT");
}

TEST(ClientRoutes, DeleteGuardedByActiveDeploymentsAndTakesBuildsAndPrestages) {
  ClientLab f;
  std::string id(obj(PostJSON(f.url("/api/clients"), R"({"name":"Acme"})")).at("id").as_string());
  std::string other(obj(PostJSON(f.url("/api/clients"), R"({"name":"Other"})")).at("id").as_string());
  // keep belongs to the other client and is there to show that the delete takes builds by client
  // and not more.
  model::Build b, keep;
  b.Name = "Acme build";
  b.ClientID = id;
  EXPECT_TRUE(f.app->Builds->Put(b));
  keep.Name = "Other build";
  keep.ClientID = other;
  EXPECT_TRUE(f.app->Builds->Put(keep));
  model::Prestage p;
  p.Serial = "SN1";
  p.ClientID = id;
  EXPECT_TRUE(f.app->Prestages->Put(p));
  model::Deployment d;
  d.ClientID = id;
  // A machine in its first boot still counts as imaging and blocks the delete.
  d.Status = model::DeploymentStatus::kFirstboot;
  EXPECT_TRUE(f.app->Deployments->Put(d));

  auto r = del(f.url("/api/clients/" + id));
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(error(r), "This client has machines imaging right now. Wait for them to finish.");
  // The refusal comes before anything is removed, so the client's build is still there.
  EXPECT_TRUE(f.app->Builds->Get(b.ID));

  (void)f.app->Deployments->Update(d.ID, [](model::Deployment& x) -> Status {
    x.Status = model::DeploymentStatus::kDone;
    return {};
  });
  // Subscribed after the deployment has ended, so that the list below holds just what the delete
  // publishes.
  Events ev(*f.app->Events);
  r = del(f.url("/api/clients/" + id));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "{\"deleted\":true}\n");
  EXPECT_FALSE(f.app->Clients->Get(id));
  EXPECT_FALSE(f.app->Builds->Get(b.ID));
  EXPECT_TRUE(f.app->Builds->Get(keep.ID));
  // The pre-stage goes with its client, and no event is published for it.
  EXPECT_EQ(f.app->Prestages->Count(), 0u);
  EXPECT_EQ(f.app->Deployments->Get(d.ID)->ClientID, id);  // history keeps the deleted ID
  EXPECT_EQ(f.audit("delete client").at(0).Target, "Acme");
  // The order is part of the check: the build's event comes before the client's.
  EXPECT_EQ(ev.drain(), (std::vector<std::string>{"build:" + b.ID, "client:" + id}));
}

// Builds a two-level chain through the routes, tries references that must be refused, then updates
// the child. The refusals use laptops, a build of Acme, as the parent that other owners may not
// take.
TEST(BuildRoutes, SaveValidatesReferencesAndShowsTheResolvedRecipe) {
  ClientLab f;
  std::string acme(obj(PostJSON(f.url("/api/clients"), R"({"name":"Acme"})")).at("id").as_string());
  std::string other(obj(PostJSON(f.url("/api/clients"), R"({"name":"Other"})")).at("id").as_string());
  model::Image img;
  img.Name = "Windows 11";
  img.Status = model::ImageStatus::kReady;
  EXPECT_TRUE(f.app->Images->Put(img));
  model::App tool, extra;
  tool.Name = "Tool";
  EXPECT_TRUE(f.app->Apps->Put(tool));
  extra.Name = "Extra";
  EXPECT_TRUE(f.app->Apps->Put(extra));

  Events ev(*f.app->Events);
  // The second app ID, "gone", exists nowhere. The save accepts it, and the resolved recipe of the
  // child below leaves it out.
  auto r = PostJSON(
      f.url("/api/builds"),
      fmt::format(R"({{"name":" MSP base ","imageId":"{}","editionIndex":3,"apps":["{}","gone"],)"
                  R"("scripts":[{{"name":"s","phase":"after","body":"echo"}}],"tweaks":{{"enableRdp":true}}}})",
                  img.ID, tool.ID));
  ASSERT_EQ(r.status, 200) << r.body;
  auto v = obj(r);
  std::string msp(v.at("build").at("id").as_string());
  EXPECT_EQ(v.at("build").at("name"), "MSP base");
  // An omitted diskIndex becomes -1, which keeps it apart from 0: the child below sends 0 and gets
  // 0 back.
  EXPECT_EQ(v.at("build").at("diskIndex"), -1);
  EXPECT_EQ(ev.drain(), std::vector<std::string>{"build:" + msp});
  EXPECT_EQ(f.audit("create build").at(0).Target, "MSP base");

  r = PostJSON(f.url("/api/builds"), fmt::format(R"({{"name":"Acme laptops","clientId":"{}","parentId":"{}",)"
                                                 R"("apps":["{}"],"ring":"pilot","diskIndex":0}})",
                                                 acme, msp, extra.ID));
  ASSERT_EQ(r.status, 200) << r.body;
  v = obj(r);
  std::string laptops(v.at("build").at("id").as_string());
  EXPECT_EQ(v.at("build").at("diskIndex"), 0);
  auto eff = v.at("effective").as_object();
  // The chain runs from the root down to the build itself. Apps follow the same order, the
  // parent's Tool before the child's own Extra.
  EXPECT_EQ(json::serialize(eff.at("chain")), fmt::format(R"(["{}","{}"])", msp, laptops));
  EXPECT_EQ(json::serialize(eff.at("apps")), fmt::format(R"(["{}","{}"])", tool.ID, extra.ID));
  EXPECT_EQ(eff.at("imageId").as_string(), img.ID);
  // Taken from the parent, since the child sends no edition; the ring is the child's own. Neither
  // build sends finish, so "logon" is the default.
  EXPECT_EQ(eff.at("editionIndex"), 3);
  EXPECT_EQ(eff.at("ring"), "pilot");
  EXPECT_EQ(eff.at("finish"), "logon");
  EXPECT_EQ(eff.at("tweaks").at("enableRdp"), true);
  // A count, not the scripts themselves: the one script comes from the parent.
  EXPECT_EQ(eff.at("scripts"), 1);

  struct Case {
    std::string body, error;
  } refusals[] = {
      {R"({"name":"  "})", "Give the build a name"},
      {R"({"name":"x","clientId":"nosuchclient1"})", "That client does not exist"},
      {R"({"name":"x","parentId":"nosuchbuild12"})", "The parent build does not exist"},
      // An MSP-wide build may not inherit from a client's build, nor one client's from another's.
      {fmt::format(R"({{"name":"x","parentId":"{}"}})", laptops),
       "A build can only inherit from an MSP-wide build or a build of the same client"},
      {fmt::format(R"({{"name":"x","clientId":"{}","parentId":"{}"}})", other, laptops),
       "A build can only inherit from an MSP-wide build or a build of the same client"},
      {R"({"name":"x","imageId":"nosuchimage1"})", "That Windows image does not exist"},
  };
  // The cases use EXPECT, so one failing case does not hide the others.
  for (const auto& c : refusals) {
    auto res = PostJSON(f.url("/api/builds"), c.body);
    EXPECT_EQ(res.status, 400) << c.body;
    EXPECT_EQ(error(res), c.error) << c.body;
  }
  // A build of the same client may be the parent.
  r = PostJSON(f.url("/api/builds"),
               fmt::format(R"({{"name":"Acme desk","clientId":"{}","parentId":"{}"}})", acme, laptops));
  EXPECT_EQ(r.status, 200) << r.body;
  // MSP base, Acme laptops and Acme desk: none of the refused bodies left a record.
  EXPECT_EQ(f.app->Builds->Count(), 3u);

  // Update keeps ID and created time; the body replaces everything else.
  auto before = *f.app->Builds->Get(laptops);
  r = put(f.url("/api/builds/" + laptops),
          fmt::format(R"({{"id":"other","name":"Acme notebooks","clientId":"{}"}})", acme));
  ASSERT_EQ(r.status, 200) << r.body;
  auto after = *f.app->Builds->Get(laptops);
  EXPECT_EQ(after.Name, "Acme notebooks");
  // The body sends no parentId or diskIndex, and both go back to their defaults: the parent is
  // cleared and the disk goes from 0 to -1. A caller that wants to keep a field has to send it
  // again.
  EXPECT_EQ(after.ParentID, "");
  EXPECT_EQ(after.DiskIndex, -1);
  EXPECT_TRUE(after.Created.Equal(before.Created));
  EXPECT_EQ(f.audit("update build").at(0).Target, "Acme notebooks");
}

TEST(BuildRoutes, InheritanceLoops) {
  ClientLab f;
  // b[0] <- b[1] <- ... <- b[24]: each build's parent is the one before it.
  std::vector<model::Build> b(25);
  // The parent is stored first, so its ID can be read for the next build. b[0] has no parent and
  // is the root the route calls below try to move.
  for (int i = 0; i < 25; ++i) {
    b[i].Name = "level " + std::to_string(i);
    if (i > 0) b[i].ParentID = b[i - 1].ID;
    EXPECT_TRUE(f.app->Builds->Put(b[i]));
  }
  // Goes through the route and its checks, unlike Put. It resends the build's name, because a save
  // without one is refused.
  auto setParent = [&](int i, int parent) {
    return put(f.url("/api/builds/" + b[i].ID),
               fmt::format(R"({{"name":"{}","parentId":"{}"}})", b[i].Name, b[parent].ID));
  };
  // Making b[0] its own grandparent's child, or b[19]'s (20 builds up from the parent), loops.
  for (int parent : {2, 19, 0}) {
    // The walk starts at the new parent and looks for b[0]. From b[2] it is the third build
    // reached, from b[19] the twentieth, and from b[0] itself the first. Each refusal leaves b[0]
    // without a parent, so the next case starts from the same chain.
    auto r = setParent(0, parent);
    EXPECT_EQ(r.status, 400) << parent;
    EXPECT_EQ(error(r), "That parent would make the build inherit from itself") << parent;
  }
  // From b[20] the walk stops after 20 builds, before it comes back to b[0].
  auto r = setParent(0, 20);
  // From b[20] the twenty builds walked are b[20] down to b[1]; b[0] would be the twenty-first.
  EXPECT_EQ(r.status, 200) << r.body;
  // A short loop in stored records is still listed and read, with the resolution error in place
  // of the recipe.
  model::Build x, y;
  // x is stored once to get an ID for y to point at, then again with y as its parent, which closes
  // the loop. Put is used because the route would refuse that last step.
  x.Name = "x";
  EXPECT_TRUE(f.app->Builds->Put(x));
  y.Name = "y";
  y.ParentID = x.ID;
  EXPECT_TRUE(f.app->Builds->Put(y));
  x.ParentID = y.ID;
  EXPECT_TRUE(f.app->Builds->Put(x));
  auto view = obj(Get(f.url("/api/builds/" + x.ID)));
  // The key is missing, not null, so a caller has to test for it before reading the recipe.
  EXPECT_FALSE(view.contains("effective"));
  EXPECT_EQ(view.at("error"), "build inheritance loops back on itself");
  // The 25 levels plus x and y. The second Put of x replaced its record instead of adding one, and
  // the loops in the store do not stop the list.
  EXPECT_EQ(json::parse(Get(f.url("/api/builds")).body).as_array().size(), 27u);
}

TEST(BuildRoutes, DeleteGuardedByChildrenAndActiveDeployments) {
  ClientLab f;
  model::Build parent, child;
  parent.Name = "Base";
  EXPECT_TRUE(f.app->Builds->Put(parent));
  // The quotes in the name are there to test the refusal below: the message quotes the name with
  // its inner quotes escaped, and the backslashes are still present after the JSON is decoded.
  child.Name = "Laptops \"HQ\"";
  child.ParentID = parent.ID;
  EXPECT_TRUE(f.app->Builds->Put(child));
  auto r = del(f.url("/api/builds/" + parent.ID));
  // Deleting a parent is refused rather than passed on to its children, which would otherwise
  // point at a build that is gone.
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(error(r), "1 build(s) inherit from this one, including \"Laptops \\\"HQ\\\"\". Change their parent first.");

  model::Deployment d;
  d.BuildID = child.ID;
  // A deployment that is still waiting holds the build just as a running one would.
  d.Status = model::DeploymentStatus::kWaiting;
  EXPECT_TRUE(f.app->Deployments->Put(d));
  r = del(f.url("/api/builds/" + child.ID));
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(error(r), "Machines are imaging with this build right now");

  (void)f.app->Deployments->Update(d.ID, [](model::Deployment& x) -> Status {
    // Cancelled ends the hold, as done does for a client's delete.
    x.Status = model::DeploymentStatus::kCancelled;
    return {};
  });
  Events ev(*f.app->Events);
  r = del(f.url("/api/builds/" + child.ID));
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_FALSE(f.app->Builds->Get(child.ID));
  // The finished deployment keeps the ID of the deleted build, so a lookup of that ID may find
  // nothing.
  EXPECT_EQ(f.app->Deployments->Get(d.ID)->BuildID, child.ID);
  EXPECT_EQ(f.audit("delete build").at(0).Target, "Laptops \"HQ\"");
  EXPECT_EQ(ev.drain(), std::vector<std::string>{"build:" + child.ID});
  // With its one child gone, the parent that was refused at the start can be deleted.
  EXPECT_EQ(del(f.url("/api/builds/" + parent.ID)).status, 200);
}
