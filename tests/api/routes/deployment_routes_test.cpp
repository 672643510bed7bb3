// Deployments and devices over HTTP: lists and views, the log, the engine's operations with
// their refusals and audit entries, revealing secrets, deleting records.
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "api/routes/server_fixture.h"
#include "core/deployments/deployments.h"

using namespace olvenk;
using namespace olvenk::testing;
namespace json = boost::json;

namespace {

// Goes through Http directly, so the delete carries the X-OLVENK header and an empty body. It
// returns the reply whatever its status, which lets the callers check refusals such as 409 and 404
// too.
HttpReply del(const std::string& url) { return Http({"DELETE", url, {"X-OLVENK: 1"}, "", 30000}); }

// Checks the shape of a refusal as well as reading it: parse and at() throw when the body is not
// JSON or has no "error" member, and as_string throws when that member is not text, so such a
// reply fails the test.
std::string error(const HttpReply& r) {
  auto v = json::parse(r.body);
  return std::string(v.at("error").as_string());
}

// A fixed start for every created and last-seen time that the tests order by, so the expected
// order does not depend on the clock or on how fast the records are stored.
const Time kT0 = Time::FromCivil(2026, 3, 2, 9, 0, 0, 0, 3600);

// A running server with one ready image, client, build and driver pack. Each test makes its own
// lab and reads the records' IDs from these members, so the members must hold what was stored.
struct DeploymentLab : ServerFixture {
  model::Client client;
  model::Build build;
  model::Image image;
  model::DriverPack pack;

  // The order matters: start() comes first because the stores are reached through app, and the
  // image is stored before the build because the build refers to it by image.ID. The checks are
  // EXPECT and not ASSERT, since a fatal assertion cannot be used in a constructor.
  DeploymentLab() {
    start();
    image.Name = "Windows 11";
    image.Status = model::ImageStatus::kReady;
    EXPECT_TRUE(app->Images->Put(image));
    client.Name = "Acme";
    client.Code = "ACM";
    client.Color = "#ff0000";
    // Together with a serial this gives the computer name that the assignment test expects: serial
    // SN42 becomes ACME-SN42.
    client.NamingPattern = "ACME-{SERIAL}";
    EXPECT_TRUE(app->Clients->Put(client));
    build.Name = "Standard";
    build.ImageID = image.ID;
    EXPECT_TRUE(app->Builds->Put(build));
    pack.Manufacturer = "HP";
    pack.Model = "EliteBook 840";
    EXPECT_TRUE(app->Drivers->Put(pack));
  }

  // Stores a deployment created the given number of minutes after kT0, so a larger number means a
  // newer record; 3 gives PC-3 with serial SN3. The status must be a text that FromText knows, as
  // value() is taken unchecked. Callers rely on the ID in the returned record, which is copied out
  // after Put.
  model::Deployment add(const std::string& status, int minutes, const std::string& clientID = "") {
    model::Deployment d;
    d.Status = model::FromText<model::DeploymentStatus>(status).value();
    d.ClientID = clientID;
    d.ComputerName = "PC-" + std::to_string(minutes);
    d.Hardware.Serial = "SN" + std::to_string(minutes);
    d.Created = kT0.Add(std::chrono::minutes(minutes));
    d.Updated = d.Created;
    EXPECT_TRUE(app->Deployments->Put(d));
    return d;
  }
  std::string url(const std::string& rel) const { return base + rel; }
  // Matches the action text exactly, so an entry written under a slightly different action counts
  // as missing.
  std::vector<model::AuditEntry> audit(const std::string& action) {
    return app->Audit->Find([&](const model::AuditEntry& e) { return e.Action == action; });
  }
};

// Keeps the order of the reply, so comparing the result with a list checks the sorting as well as
// the selection.
std::vector<std::string> ids(const HttpReply& r) {
  std::vector<std::string> out;
  auto list = json::parse(r.body);
  for (const auto& v : list.as_array()) out.emplace_back(v.at("id").as_string());
  return out;
}

}  // namespace

// The counts below follow from the data: 160 done and 160 failed without a client, nine records of
// the client and one more running, 330 in all. Adding a record here changes several expected
// counts.
TEST(DeploymentRoutes, ListFiltersSortsAndLimits) {
  DeploymentLab f;
  // 320 finished deployments of no client, then a mix for the client.
  for (int i = 0; i < 320; ++i) f.add(i % 2 ? "done" : "failed", i);
  std::vector<std::string> activeOfClient;
  // Starts far above the 0 to 319 used so far, so all records from here on are newer than the
  // first 320.
  int minute = 1000;
  for (const char* status :
       {"waiting", "done", "ready", "running", "cancelled", "firstboot", "waiting", "running", "ready"}) {
    auto d = f.add(status, minute++, f.client.ID);
    // Each record is a minute newer than the one before, so inserting at the front leaves the list
    // newest first. Seven of the nine are active; done and cancelled are not.
    if (d.Active()) activeOfClient.insert(activeOfClient.begin(), d.ID);  // newest first
  }
  // The newest record of all, at minute 1009. It would lead the next reply if the client filter
  // were not applied.
  f.add("running", minute++);  // active, but of no client

  // The limit has to count after the filters. The five newest records are minutes 1009 to 1005,
  // and the first has no client, so limiting first would leave only four. "active" is no stored
  // status but stands for the group that Active() tells apart.
  auto r = Get(f.url("/api/deployments?status=active&client=" + f.client.ID + "&limit=5"));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(ids(r), std::vector<std::string>(activeOfClient.begin(), activeOfClient.begin() + 5));

  // Without a usable limit the list stops at 300. A limit of 5000 is not cut down to a maximum but
  // falls back to 300 like "abc", 0 and -3, while 2000 is accepted and returns all 330. Done is
  // 160 plus the client's one, active is the client's seven plus the one without a client, and the
  // status is matched with its case, so "Done" finds nothing.
  struct Case {
    std::string query;
    std::size_t count;
  } cases[] = {
      {"", 300},           {"?limit=5000", 300},          {"?limit=abc", 300},   {"?limit=0", 300},
      {"?limit=-3", 300},  {"?limit=2000", 330},          {"?limit=12", 12},     {"?status=done", 161},
      {"?status=Done", 0}, {"?client=" + f.client.ID, 9}, {"?status=active", 8}, {"?status=active&client=nobody", 0},
  };
  for (const auto& c : cases) {
    auto res = Get(f.url("/api/deployments" + c.query));
    EXPECT_EQ(json::parse(res.body).as_array().size(), c.count) << c.query;
  }
  // Newest first by created time.
  auto all = json::parse(Get(f.url("/api/deployments?limit=2000")).body).as_array();
  // Comparing the times as text works because they all derive from kT0 and share its offset, so
  // the order of the text is the order in time. Equal neighbours would pass.
  for (std::size_t i = 1; i < all.size(); ++i) {
    EXPECT_GE(all[i - 1].at("created").as_string(), all[i].at("created").as_string());
  }
  // The raw body is compared because an empty result must be an empty array and not null. An
  // unknown status is no error either; it simply matches nothing.
  EXPECT_EQ(Get(f.url("/api/deployments?status=nothing")).body, "[]\n");
}

// The public view adds names looked up from other records and replaces each secret with a flag.
// Both halves are checked on one deployment that has all of these fields set.
TEST(DeploymentRoutes, PublicViewNamesAndNoSecrets) {
  DeploymentLab f;
  model::Deployment d;
  d.Status = model::DeploymentStatus::kDone;
  d.ClientID = f.client.ID;
  d.BuildID = f.build.ID;
  d.DriverPackID = f.pack.ID;
  d.ComputerName = "ACME-SN1";
  // Set to a value other than zero so that the field has something to show; the view must still
  // leave it out.
  d.DiskIndex = 2;
  d.TokenHash = "f00dfeed";
  // The three secret fields get recognizable texts, since the check further down searches the
  // whole reply for them.
  d.AdminPassword = f.app->Secrets.Seal("Gen-Pass-77");
  d.BitLockerKey = f.app->Secrets.Seal("111111-222222-333333");
  EXPECT_TRUE(f.app->Deployments->Put(d));

  auto r = Get(f.url("/api/deployments/" + d.ID));
  ASSERT_EQ(r.status, 200);
  auto v = json::parse(r.body).as_object();
  EXPECT_EQ(v.at("clientName"), "Acme");
  EXPECT_EQ(v.at("clientColor"), "#ff0000");
  EXPECT_EQ(v.at("clientCode"), "ACM");
  EXPECT_EQ(v.at("buildName"), "Standard");
  // Built from two fields of the pack, its manufacturer and model, joined by a space.
  EXPECT_EQ(v.at("driverPackName"), "HP EliteBook 840");
  EXPECT_EQ(v.at("hasAdminPassword"), true);
  EXPECT_EQ(v.at("hasBitLockerKey"), true);
  // Asks for the keys themselves, so even an empty or null member with one of these names fails.
  for (const char* key : {"diskIndex", "tokenHash", "adminPassword", "bitLockerKey"}) {
    EXPECT_FALSE(v.contains(key)) << key;
  }
  // Searches the raw body, so a secret that turned up under some other key would be found too. The
  // "enc:v1:" prefix covers the sealed form, which must not go out any more than the plain text.
  for (const char* secret : {"Gen-Pass-77", "111111-222222-333333", "enc:v1:", "f00dfeed"}) {
    EXPECT_EQ(r.body.find(secret), std::string::npos) << secret;
  }

  // Names of records that are gone are left out.
  (void)f.app->Clients->Delete(f.client.ID);
  (void)f.app->Builds->Delete(f.build.ID);
  (void)f.app->Drivers->Delete(f.pack.ID);
  // The deployment itself was not touched between the two requests, so the names must be looked up
  // when the view is built and not stored with the record. The members have to be absent, not
  // empty.
  v = json::parse(Get(f.url("/api/deployments/" + d.ID)).body).as_object();
  for (const char* key : {"clientName", "clientColor", "clientCode", "buildName", "driverPackName"}) {
    EXPECT_FALSE(v.contains(key)) << key;
  }
  // The stored reference stays although the client is gone, so a dashboard can still tell that
  // there was one.
  EXPECT_EQ(v.at("clientId").as_string(), f.client.ID);
  EXPECT_EQ(error(Get(f.url("/api/deployments/nosuchdeploy"))), "Not found");
}

// Besides the text itself this pins down which IDs may name a log file, as the ID from the URL
// ends up in a path below logs/deployments.
TEST(DeploymentRoutes, Log) {
  DeploymentLab f;
  auto d = f.add("running", 1);
  core::appendLog(*f.app, d.ID, "Partitioning disk 0");
  core::appendLog(*f.app, d.ID, "Applying image");
  auto r = Get(f.url("/api/deployments/" + d.ID + "/log"));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("content-type"), "text/plain; charset=utf-8");
  EXPECT_NE(r.body.find("Partitioning disk 0"), std::string::npos);
  EXPECT_LT(r.body.find("Partitioning disk 0"), r.body.find("Applying image"));
  // Kept to compare the whole log byte for byte once the record is deleted.
  std::string text = r.body;

  // The log outlives its record; an ID without a log is an empty log; an ID that could name a
  // file elsewhere is not found.
  (void)f.app->Deployments->Delete(d.ID);
  EXPECT_EQ(Get(f.url("/api/deployments/" + d.ID + "/log")).body, text);
  auto none = Get(f.url("/api/deployments/neverexisted/log"));
  // A well-formed ID without a log answers 200 with no text, so the 404 further down can only come
  // from the form of the ID.
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.body, "");
  // Both files are planted so that a lookup without the ID check would find something: a.b.log
  // sits right where the ID "a.b" leads, and secret.log is one folder above the deployment logs.
  WriteText(f.data("logs/secret.log"), "NOT A DEPLOYMENT LOG");
  WriteText(f.data("logs/deployments/a.b.log"), "NOT A DEPLOYMENT LOG");
  // %5C is a backslash, which separates folders on Windows. There the last one reads
  // x\..\..\secret: from logs/deployments/x two steps up is logs, where secret.log lies.
  for (const char* bad : {"a.b", "x%5Cy", "x%5C..%5C..%5Csecret"}) {
    auto res = Get(f.url(std::string("/api/deployments/") + bad + "/log"));
    EXPECT_EQ(res.status, 404) << bad;
    EXPECT_EQ(error(res), "Not found") << bad;
  }
  // A slash inside the ID never reaches the route: the frame sends the client to the cleaned path.
  for (const char* bad : {"..%2Fsecret", "%2E%2E%2F%2E%2E%2Flogs%2Fsecret"}) {
    auto res = Get(f.url(std::string("/api/deployments/") + bad + "/log"));
    // Only the outcome is fixed here, not a certain status: whatever the cleaned path leads to, it
    // must not be a 200 and must not hold the planted text.
    EXPECT_NE(res.status, 200) << bad;
    EXPECT_EQ(res.body.find("NOT A DEPLOYMENT LOG"), std::string::npos) << bad;
  }
}

// Takes one deployment through its whole life, so the steps build on each other: the refusals
// leave it waiting, the assignment makes it ready, cancel and retry bring it back to ready, and in
// the end it runs.
TEST(DeploymentRoutes, AssignConfirmCancelRetry) {
  DeploymentLab f;
  model::Deployment d;
  d.Status = model::DeploymentStatus::kWaiting;
  d.Hardware.Serial = "SN42";
  model::Disk nvme;
  nvme.Index = 0;
  nvme.Serial = "S4EW";
  nvme.SizeBytes = 512110190592;
  nvme.Usable = true;
  // Copied from the first disk and then changed, so every field that should differ must be set
  // again. The card has no serial, which leaves its size as the only thing to recognize it by.
  model::Disk card = nvme;
  card.Index = 1;
  card.Serial = "";
  card.SizeBytes = 31914983424;
  card.Usable = false;
  card.Reason = "it is a memory card";
  d.Hardware.Disks = {nvme, card};
  d.Created = d.Updated = kT0;
  EXPECT_TRUE(f.app->Deployments->Put(d));
  const std::string u = f.url("/api/deployments/" + d.ID);
  // Holds JSON members without the outer braces, so the cases can add a disk before closing the
  // object. It asks for a disk confirmation with confirmDisk but names no disk.
  const std::string assign =
      fmt::format(R"("clientId":"{}","buildId":"{}","confirmDisk":true)", f.client.ID, f.build.ID);

  // An empty error stands for a body that does not parse, where only the start of the message is
  // fixed because the rest comes from the parser. The rows also show the order of the checks: a
  // missing client is reported before the unknown build "x", and the card with a size one byte off
  // is "not the disk you picked" and not "cannot go on", so identity is checked before usability.
  struct Refusal {
    std::string path, body;
    int status;
    std::string error;
  } refusals[] = {
      {"/assign", R"({"buildId":"x"})", 400, "Pick a client"},
      {"/assign", fmt::format(R"({{"clientId":"{}"}})", f.client.ID), 400, "Pick a build"},
      {"/assign", "[1,", 400, ""},
      {"/retry", "", 400, "This deployment is still running"},
      // A wipe is confirmed for a named disk that the machine reported, and only for that disk.
      {"/assign", "{" + assign + "}", 400, "Pick the disk that may be erased"},
      {"/assign", "{" + assign + R"(,"disk":{"index":0,"serial":"OTHER"}})", 400,
       "Disk 0 of this machine is not the disk you picked any more. Check its disks and confirm again."},
      {"/assign", "{" + assign + R"(,"disk":{"index":4,"serial":"S4EW"}})", 400, "This machine reported no disk 4"},
      {"/assign", "{" + assign + R"(,"disk":{"index":1,"sizeBytes":31914983424}})", 400,
       "Windows cannot go on disk 1: it is a memory card"},
      {"/confirm-disk", "{}", 400, "Pick the disk that may be erased"},
      {"/confirm-disk", R"({"index":1,"sizeBytes":31914983425})", 400,
       "Disk 1 of this machine is not the disk you picked any more. Check its disks and confirm again."},
  };
  for (const auto& c : refusals) {
    auto r = PostJSON(u + c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.path << " " << c.body;
    if (c.error.empty()) {
      EXPECT_TRUE(error(r).starts_with("The request was not valid JSON: ")) << r.body;
    } else {
      EXPECT_EQ(error(r), c.error) << c.body;
    }
  }
  // The record is looked up before the body is judged: "{}" to /confirm-disk gives 400 for the
  // existing deployment above, but 404 here.
  for (const char* op : {"/assign", "/confirm-disk", "/cancel", "/retry", "/reveal"}) {
    auto r = PostJSON(f.url(std::string("/api/deployments/nosuchdeploy") + op), "{}");
    EXPECT_EQ(r.status, 404) << op;
    EXPECT_EQ(error(r), "Not found") << op;
  }

  // A refused confirmation changes nothing, the assignment included.
  EXPECT_EQ(model::Text(f.app->Deployments->Get(d.ID)->Status), "waiting");

  // Subscribed only after the refusals, so the first event read below belongs to the assignment.
  auto sub = f.app->Events->Subscribe();
  auto r = PostJSON(u + "/assign", "{" + assign + R"(,"disk":{"index":0,"serial":"S4EW"}})");
  ASSERT_EQ(r.status, 200) << r.body;
  auto v = json::parse(r.body).as_object();
  // The request named only index and serial; the size in the reply is the one the machine
  // reported. Comparing the serialized text also fixes the order of the members.
  EXPECT_EQ(json::serialize(v.at("confirmedDisk")), R"({"index":0,"serial":"S4EW","sizeBytes":512110190592})");
  EXPECT_EQ(v.at("status"), "ready");
  // The client's pattern ACME-{SERIAL} filled with the serial SN42.
  EXPECT_EQ(v.at("computerName"), "ACME-SN42");
  // The record names the dashboard and the address, while the audit entries below have the bare
  // address as actor.
  EXPECT_EQ(v.at("assignedBy"), "dashboard (127.0.0.1)");
  EXPECT_EQ(v.at("diskConfirmed"), true);
  EXPECT_EQ(v.at("clientName"), "Acme");
  // The engine publishes the deployment with its public view.
  auto e = sub.first->TryNext();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Type, "deployment");
  EXPECT_EQ(e->ID, d.ID);
  EXPECT_NE(e->Data.Text.find("\"computerName\":\"ACME-SN42\""), std::string::npos);
  sub.second();
  EXPECT_TRUE(f.audit("confirm disk wipe").empty());  // part of the assignment

  // Confirming on its own is allowed while the deployment is ready and, unlike the confirmation
  // within an assignment, writes an audit entry.
  r = PostJSON(u + "/confirm-disk", R"({"index":0,"serial":"S4EW"})");
  EXPECT_EQ(r.status, 200) << r.body;
  auto a = f.audit("confirm disk wipe");
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].Actor, "127.0.0.1");
  EXPECT_EQ(a[0].Target, "ACME-SN42");
  EXPECT_EQ(a[0].Details, d.ID);

  r = PostJSON(u + "/cancel", "");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(json::parse(r.body).at("status"), "cancelled");
  EXPECT_EQ(f.audit("cancel deployment").at(0).Details, d.ID);
  // A second cancel is refused and must not be logged, so the audit count below stays at one.
  r = PostJSON(u + "/cancel", "");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(error(r), "This deployment is already finished");
  EXPECT_EQ(f.audit("cancel deployment").size(), 1u);

  r = PostJSON(u + "/retry", "");
  ASSERT_EQ(r.status, 200);
  // The retry sends no body, yet the deployment is ready and not waiting: it keeps the client and
  // build assigned before it was cancelled.
  EXPECT_EQ(json::parse(r.body).at("status"), "ready");

  // Past the point of assignment the engine refuses a new build.
  (void)f.app->Deployments->Update(d.ID, [](model::Deployment& x) -> Status {
    // Written straight to the store because no machine takes part in this test to move the
    // deployment on.
    x.Status = model::DeploymentStatus::kRunning;
    return {};
  });
  r = PostJSON(u + "/assign", fmt::format(R"({{"clientId":"{}","buildId":"{}"}})", f.client.ID, f.build.ID));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(error(r), "This machine is already past the point where its build can change");
}

// Each answer is checked together with its effect on the audit log: a revealed secret leaves
// exactly one entry, and a request that names no stored secret leaves none.
TEST(DeploymentRoutes, RevealSecret) {
  DeploymentLab f;
  model::Deployment d;
  d.Status = model::DeploymentStatus::kDone;
  d.ComputerName = "ACME-1";
  d.AdminPassword = f.app->Secrets.Seal("Gen-Pass-77");
  EXPECT_TRUE(f.app->Deployments->Put(d));
  model::Deployment broken;
  broken.ComputerName = "ACME-2";
  // Has the prefix of a sealed value but was never made by Seal, so it counts as stored and yet
  // cannot be opened.
  broken.BitLockerKey = "enc:v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  EXPECT_TRUE(f.app->Deployments->Put(broken));

  // The name of the secret must match exactly, so "Admin" is unknown. An empty or unreadable body
  // is treated the same way and gets no JSON error as /assign would give. The first deployment has
  // only an admin password, hence "nothing stored" for bitlocker.
  struct Case {
    std::string id, body;
    int status;
    std::string reply;
    bool audited;
  } cases[] = {
      {d.ID, R"({"which":"admin"})", 200, R"({"value":"Gen-Pass-77"})", true},
      {d.ID, R"({"which":"bitlocker"})", 400, R"({"error":"nothing stored"})", false},
      {d.ID, R"({"which":"Admin"})", 400, R"({"error":"unknown secret"})", false},
      {d.ID, "", 400, R"({"error":"unknown secret"})", false},
      {d.ID, "not json", 400, R"({"error":"unknown secret"})", false},
      {"nosuchdeploy", R"({"which":"admin"})", 404, R"({"error":"Not found"})", false},
  };
  for (const auto& c : cases) {
    // Counts all entries and not just reveals, so an entry under any other action would show up as
    // well.
    std::size_t before = f.app->Audit->Count();
    auto r = PostJSON(f.url("/api/deployments/" + c.id + "/reveal"), c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.reply + "\n") << c.body;
    // Must be there on refusals and on the 404 too, not only on the reply that carries the secret.
    EXPECT_EQ(r.Header("cache-control"), "no-store");
    EXPECT_EQ(f.app->Audit->Count(), before + (c.audited ? 1 : 0)) << c.body;
  }
  auto a = f.audit("reveal admin");
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].Actor, "127.0.0.1");
  EXPECT_EQ(a[0].Target, "ACME-1");
  EXPECT_EQ(a[0].Details, d.ID);

  // A value that does not open is refused, and the attempt is on record.
  auto r = PostJSON(f.url("/api/deployments/" + broken.ID + "/reveal"), R"({"which":"bitlocker"})");
  EXPECT_EQ(r.status, 400);
  // Differs from "nothing stored", which is also a 400 but leaves no entry: here a stored value
  // was asked for.
  EXPECT_EQ(f.audit("reveal bitlocker").size(), 1u);
}

// Only the record goes; its log stays readable. A waiting deployment may be deleted although it
// counts as active in the list, so the refusal covers fewer states than the active filter.
TEST(DeploymentRoutes, Delete) {
  DeploymentLab f;
  auto running = f.add("running", 1);
  auto firstboot = f.add("firstboot", 2);
  auto waiting = f.add("waiting", 3);
  core::appendLog(*f.app, waiting.ID, "Waiting for a client and build");
  // Both states must be cancelled first; the 409 tells this apart from the 404 for a missing
  // record.
  for (const auto& d : {running, firstboot}) {
    auto r = del(f.url("/api/deployments/" + d.ID));
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(error(r), "Cancel the deployment before deleting it");
  }
  auto sub = f.app->Events->Subscribe();
  auto r = del(f.url("/api/deployments/" + waiting.ID));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"deleted\":true}\n");
  EXPECT_FALSE(f.app->Deployments->Get(waiting.ID));
  auto e = sub.first->TryNext();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Type, "deployment");
  EXPECT_EQ(e->ID, waiting.ID);
  // An empty text marks the deletion, where the event of an assignment carries the public view.
  // Subscribers have to cope with both.
  EXPECT_EQ(e->Data.Text, "");
  sub.second();
  auto a = f.audit("delete deployment record");
  ASSERT_EQ(a.size(), 1u);
  // The name, PC-3 here, is still in the audit entry although the record is gone.
  EXPECT_EQ(a[0].Target, waiting.ComputerName);
  EXPECT_EQ(a[0].Details, waiting.ID);
  EXPECT_NE(Get(f.url("/api/deployments/" + waiting.ID + "/log")).body.find("Waiting"), std::string::npos);
  EXPECT_EQ(del(f.url("/api/deployments/" + waiting.ID)).status, 404);
}

// Stores five devices more than the reply may hold, in an order that is neither rising nor
// falling, so both the sorting and the choice of what to drop are tested.
TEST(DeploymentRoutes, DevicesNewestFirstAndCapped) {
  DeploymentLab f;
  for (int i = 0; i < 1005; ++i) {
    model::Device d;
    // Splits i into two bytes so that all addresses differ: 1004 is 3 * 256 + 236 and gives 03:ec.
    d.MAC = fmt::format("52:54:00:00:{:02x}:{:02x}", i / 256, i % 256);
    // 7919 and 1005 have no common factor, so each offset from 0 to 1004 occurs exactly once: i =
    // 1 gives 884 and i = 2 gives 763. Changing the count needs a new look at this.
    d.LastSeen = kT0.Add(std::chrono::seconds((i * 7919) % 1005));  // shuffled
    EXPECT_TRUE(f.app->Devices->Put(d));
  }
  auto list = json::parse(Get(f.url("/api/devices")).body).as_array();
  ASSERT_EQ(list.size(), 1000u);
  for (std::size_t i = 1; i < list.size(); ++i) {
    // Strictly greater is right because no two devices share a second.
    EXPECT_GT(Time::Parse(list[i - 1].at("lastSeen").as_string())->Unix(),
              Time::Parse(list[i].at("lastSeen").as_string())->Unix());
  }
  // The five seen longest ago are the ones left out.
  EXPECT_EQ(*Time::Parse(list.back().at("lastSeen").as_string()), kT0.Add(std::chrono::seconds(5)));
}

TEST(DeploymentRoutes, DeviceNetworkBootNextTime) {
  DeploymentLab f;
  f.app->UpdateSettings([](model::Settings& s) { s.SecureBootPath = true; });
  auto done = f.add("done", 1);
  model::Device d;
  d.MAC = "52:54:00:00:00:01";
  d.LastDeploymentID = done.ID;
  ASSERT_TRUE(f.app->Devices->Put(d));
  const std::string u = f.url("/api/devices/" + d.ID + "/network-boot");

  // Returns the flag together with the answer, so each step checks both at once. The status check
  // is an EXPECT because ASSERT cannot be used in a function that returns a value.
  auto view = [](const HttpReply& r) {
    EXPECT_EQ(r.status, 200) << r.body;
    auto v = json::parse(r.body).as_object();
    return std::pair{v.at("networkBootNext").as_bool(), std::string(v.at("answer").as_string())};
  };
  EXPECT_EQ(view(Get(u)), std::pair(false, std::string()));  // done: it boots its disk
  auto sub = f.app->Events->Subscribe();
  // The flag changes the answer even though the last deployment is done; taking it back further
  // down restores the empty answer.
  EXPECT_EQ(view(PostJSON(u, R"({"next":true})")), std::pair(true, std::string("next")));
  EXPECT_TRUE(f.app->Devices->Get(d.ID)->NetworkBootNext);
  auto e = sub.first->TryNext();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Type, "device");
  EXPECT_EQ(e->ID, d.ID);
  sub.second();
  EXPECT_EQ(view(PostJSON(u, R"({"next":false})")), std::pair(false, std::string()));
  // Setting and taking back the flag are logged under two actions, so each must be found exactly
  // once.
  auto on = f.audit("network boot next time"), off = f.audit("cancel network boot next time");
  ASSERT_EQ(on.size(), 1u);
  ASSERT_EQ(off.size(), 1u);
  EXPECT_EQ(on[0].Target, d.MAC);
  EXPECT_EQ(on[0].Details, d.ID);

  auto bad = PostJSON(u, R"({"next":"yes"})");
  EXPECT_EQ(bad.status, 400);
  // The flag was already taken back, so this shows that the text "yes" is not read as true.
  EXPECT_FALSE(f.app->Devices->Get(d.ID)->NetworkBootNext);
  EXPECT_EQ(PostJSON(f.url("/api/devices/nosuchdevice/network-boot"), R"({"next":true})").status, 404);
  EXPECT_EQ(Get(f.url("/api/devices/nosuchdevice/network-boot")).status, 404);
}
