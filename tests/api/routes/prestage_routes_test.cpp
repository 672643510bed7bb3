// Pre-stages and batches over HTTP: creation and its refusals, the list import, replacement,
// batch modes, names, stop and delete, with their audit entries and events.
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "api/routes/mgmt_http.h"
#include "api/routes/server_fixture.h"
#include "base/strings.h"
#include "platform/clock.h"

using namespace olvenk;
using namespace olvenk::testing;
namespace json = boost::json;

namespace {

// Seeds the stores directly and leaves HTTP to the tests, so a refused request can only be about
// the request itself.
struct PrestageLab : ServerFixture {
  // Time stands still at 09:07 on March 5, 2026 until a test calls Advance, which lets the default
  // batch name be compared as exact text.
  platform::ManualClock clock{Time::FromCivil(2026, 3, 5, 9, 7, 0, 0, 0)};
  std::string client, other, build, othersBuild;

  // The clock has to be in the options before start, since the server is running once start
  // returns. The first build carries no client ID and is accepted for Acme; the second is tied to
  // Globex and feeds the refusals.
  PrestageLab() {
    core::OpenOptions o;
    o.clock = &clock;
    start(o);
    client = putClient("Acme");
    other = putClient("Globex");
    build = putBuild("Standard desk", "");
    othersBuild = putBuild("Globex laptop", other);
  }
  std::string url(const std::string& rel) const { return base + rel; }
  // The ID is read after Put because nothing here sets one.
  std::string putClient(const std::string& name) {
    model::Client c;
    c.Name = name;
    EXPECT_TRUE(app->Clients->Put(c));
    return c.ID;
  }
  std::string putBuild(const std::string& name, const std::string& clientID) {
    model::Build b;
    b.Name = name;
    b.ClientID = clientID;
    EXPECT_TRUE(app->Builds->Put(b));
    return b.ID;
  }
  // Takes raw JSON members without braces and adds the comma only when there are some. Passing
  // "serial":"0" gives {"clientId":"…","buildId":"…","serial":"0"}. Nothing is escaped, so the
  // caller must pass valid JSON.
  std::string prestage(const std::string& fields) {
    return "{\"clientId\":\"" + client + "\",\"buildId\":\"" + build + "\"" + (fields.empty() ? "" : ",") + fields +
           "}";
  }
};

}  // namespace

TEST(PrestageRoutes, CreateRefuseReplaceListAndDelete) {
  PrestageLab f;
  // Attached before the first request, so the count at the end also proves that refusals publish
  // no pre-stage event.
  EventLog events(*f.app->Events);
  struct Case {
    std::string name, body, error;
  } refusals[] = {
      {"no machine", f.prestage(R"("serial":"0")"), "Enter a serial number or MAC address"},
      {"no client", R"({"serial":"SN1","buildId":")" + f.build + "\"}", "Pick a client"},
      {"no build", R"({"serial":"SN1","clientId":")" + f.client + "\"}", "Pick a build"},
      {"another client's build",
       R"({"serial":"SN1","clientId":")" + f.client + R"(","buildId":")" + f.othersBuild + "\"}",
       "That build belongs to a different client"},
  };
  for (const auto& c : refusals) {
    auto r = PostJSON(f.url("/api/prestages"), c.body);
    EXPECT_EQ(r.status, 400) << c.name;
    EXPECT_EQ(ErrorOf(r), c.error) << c.name;
  }
  // Well-formed JSON with a number where text belongs gets the same refusal as broken JSON. Only
  // the prefix is compared, which leaves the parser's detail free to change.
  auto bad = PostJSON(f.url("/api/prestages"), R"({"serial":7})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_TRUE(ErrorOf(bad).starts_with("The request was not valid JSON: ")) << bad.body;

  // The id and used members must not be taken from the request: a new record gets its own ID and
  // starts unused. The serial is trimmed but keeps its case.
  auto first = PostJSON(f.url("/api/prestages"),
                        f.prestage(R"("id":"mine","used":true,"serial":" sn-100 ","computerName":"front desk")"));
  ASSERT_EQ(first.status, 200) << first.body;
  auto p1 = JSONOf(first).as_object();
  EXPECT_NE(p1.at("id"), json::value("mine"));
  EXPECT_EQ(p1.at("used"), json::value(false));
  EXPECT_EQ(p1.at("serial"), json::value("sn-100"));
  // The name is checked by its properties, not its exact text: upper case, not empty, at most 15
  // characters.
  std::string name(p1.at("computerName").as_string());
  EXPECT_EQ(name, ToUpper(name));
  EXPECT_LE(name.size(), 15u);
  EXPECT_FALSE(name.empty());
  // Moving the clock between creations gives each record its own time, so the newest-first check
  // below never rests on a tie.
  f.clock.Advance(std::chrono::minutes(1));
  auto byMAC = PostJSON(f.url("/api/prestages"), f.prestage(R"("mac":"00-1A-2B-3C-4D-5E")"));
  ASSERT_EQ(byMAC.status, 200);
  EXPECT_EQ(JSONOf(byMAC).at("mac"), json::value("00:1a:2b:3c:4d:5e"));
  // The same serial in another case replaces the unused pre-stage.
  f.clock.Advance(std::chrono::minutes(1));
  auto again = PostJSON(f.url("/api/prestages"), f.prestage(R"("serial":"SN-100")"));
  ASSERT_EQ(again.status, 200);
  std::string newest(JSONOf(again).at("id").as_string());

  auto list = JSONOf(Get(f.url("/api/prestages"))).as_array();
  // Three creations leave two records, because the last one took the place of the first.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].at("id"), json::value(newest));
  EXPECT_EQ(list[1].at("mac"), json::value("00:1a:2b:3c:4d:5e"));

  // The log runs oldest first and keeps an entry for the replaced record too, hence three entries
  // for two machines. The target is the serial, or the MAC address when there is no serial.
  auto audit = AuditOf(*f.app, "pre-stage machine");
  ASSERT_EQ(audit.size(), 3u);
  EXPECT_EQ(audit[0].Target, "sn-100");
  EXPECT_EQ(audit[1].Target, "00:1a:2b:3c:4d:5e");

  auto del = Delete(f.url("/api/prestages/" + newest));
  EXPECT_EQ(del.status, 200);
  EXPECT_EQ(del.body, "{\"deleted\":true}\n");
  EXPECT_EQ(Delete(f.url("/api/prestages/" + newest)).status, 404);
  // Three creations and one delete make four. The replacement adds no event of its own, and
  // neither does the delete that found nothing.
  auto seen = events.Drain();
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const std::string& e) { return e.starts_with("prestage:"); }),
            4);
  EXPECT_EQ(seen.back(), "prestage:" + newest);
}

TEST(PrestageRoutes, ListImportReportsBadLines) {
  PrestageLab f;
  // A count of 0 is fine in list mode, while the count mode refuses it.
  auto batch = PostJSON(f.url("/api/batches"), R"({"name":"Delivery 7","mode":"list","count":0,"clientId":")" +
                                                   f.client + R"(","buildId":")" + f.build + "\"}");
  ASSERT_EQ(batch.status, 200) << batch.body;
  std::string batchID(JSONOf(batch).at("id").as_string());

  const std::string csv = "serial,name\nSN-A,pc-a\n  N/A\n00-1A-2B-3C-4D-5E,\"pc, b\"\n\n";
  auto r = PostMultipart(f.url("/api/prestages/import"),
                         {{"clientId", f.client}, {"buildId", f.build}, {"batchId", batchID}}, "machines.csv", csv);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "{\"imported\":2,\"errors\":[\"line 3: Enter a serial number or MAC address\"]}\n");
  // The address stood in the serial column, so finding it in MAC shows that the import sorts
  // values by their form.
  auto mac = f.app->Prestages->First([](const model::Prestage& p) { return !p.MAC.empty(); });
  ASSERT_TRUE(mac);
  EXPECT_EQ(mac->MAC, "00:1a:2b:3c:4d:5e");
  EXPECT_EQ(mac->BatchID, batchID);
  // One entry covers the whole import and counts only the machines that were stored.
  auto audit = AuditOf(*f.app, "import pre-stage list");
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0].Target, "2 machines");

  // The batch shows its waiting machines.
  auto batches = JSONOf(Get(f.url("/api/batches"))).as_array();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].at("waiting"), json::value(2));
  EXPECT_EQ(batches[0].at("machines"), json::array());

  // A clean list reports an empty error list; a form without the file is refused.
  r = PostMultipart(f.url("/api/prestages/import"), {{"clientId", f.client}, {"buildId", f.build}}, "a.csv", "SN-Z\n");
  EXPECT_EQ(r.body, "{\"imported\":1,\"errors\":[]}\n");
  r = PostMultipart(f.url("/api/prestages/import"), {{"clientId", f.client}}, "", "");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(ErrorOf(r), "No file was attached");
  r = PostJSON(f.url("/api/prestages/import"), "{}");
  EXPECT_EQ(ErrorOf(r), "Send the file as a multipart form upload");
  // A list cut before its closing boundary is refused whole, not read as lines.
  std::size_t before = f.app->Prestages->Count(), audited = AuditOf(*f.app, "import pre-stage list").size();
  // Built by hand because the body must lack the closing --b-- line. SN-CUT would pass as a serial
  // if the part were read anyway.
  r = Http({"POST",
            f.url("/api/prestages/import"),
            {"X-OLVENK: 1", "Content-Type: multipart/form-data; boundary=b"},
            "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.csv\"\r\n\r\nSN-CUT\n",
            30000});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(ErrorOf(r), "multipart: unexpected end of the body");
  EXPECT_EQ(f.app->Prestages->Count(), before);
  EXPECT_EQ(AuditOf(*f.app, "import pre-stage list").size(), audited);
}

TEST(PrestageRoutes, BatchesCreateStopAndDelete) {
  PrestageLab f;
  EventLog events(*f.app->Events);
  // The comma before extra is always written, so extra must hold at least one member. An empty
  // buildID stands for the build that any client may use.
  auto body = [&](const std::string& extra, const std::string& buildID = "") {
    return R"({"clientId":")" + f.client + R"(","buildId":")" + (buildID.empty() ? f.build : buildID) + "\"," + extra +
           "}";
  };
  struct Case {
    std::string name, body, error;
  } refusals[] = {
      {"count 0", body(R"("mode":"count","count":0)"), "Enter how many machines are in the batch (1 to 1000)"},
      {"count 1001", body(R"("mode":"other","count":1001)"), "Enter how many machines are in the batch (1 to 1000)"},
      {"another client's build", body(R"("count":3)", f.othersBuild), "Pick a build for this client"},
      {"no client", R"({"buildId":")" + f.build + R"(","count":3})", "Pick a client"},
  };
  for (const auto& c : refusals) {
    auto r = PostJSON(f.url("/api/batches"), c.body);
    EXPECT_EQ(r.status, 400) << c.name;
    EXPECT_EQ(ErrorOf(r), c.error) << c.name;
  }

  // Everything odd here is corrected, not refused: a blank name becomes build name plus clock
  // time, an unknown mode becomes count, and joined and active are ignored. 1000 is the highest
  // count allowed.
  auto counted =
      PostJSON(f.url("/api/batches"), body(R"("name":"  ","mode":"weird","count":1000,"joined":9,"active":false)"));
  ASSERT_EQ(counted.status, 200) << counted.body;
  auto b1 = JSONOf(counted).as_object();
  EXPECT_EQ(b1.at("name"), json::value("Standard desk batch Mar 5 09:07"));
  EXPECT_EQ(b1.at("mode"), json::value("count"));
  EXPECT_EQ(b1.at("joined"), json::value(0));
  EXPECT_EQ(b1.at("active"), json::value(true));
  std::string countID(b1.at("id").as_string());
  f.clock.Advance(std::chrono::hours(1));
  // List mode needs no count at all.
  auto listed = PostJSON(f.url("/api/batches"), body(R"("name":"Delivery 8","mode":"list")"));
  ASSERT_EQ(listed.status, 200) << listed.body;
  std::string listID(JSONOf(listed).at("id").as_string());
  auto audit = AuditOf(*f.app, "start batch");
  ASSERT_EQ(audit.size(), 2u);
  EXPECT_EQ(audit[0].Target, "Standard desk batch Mar 5 09:07");
  EXPECT_EQ(audit[1].Target, "Delivery 8");

  auto all = JSONOf(Get(f.url("/api/batches"))).as_array();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].at("batch").at("id"), json::value(listID));  // newest first

  // Stopping removes the waiting pre-stages of the batch and keeps others.
  model::Prestage waiting, used, free;
  waiting.Serial = "W1", waiting.BatchID = listID;
  used.Serial = "U1", used.BatchID = listID, used.Used = true;
  free.Serial = "F1";
  // Pointers make Put work on the variables themselves, whose IDs the lookups below need.
  for (auto* p : {&waiting, &used, &free}) EXPECT_TRUE(f.app->Prestages->Put(*p));
  auto stopped = Post(f.url("/api/batches/" + listID + "/stop"));
  ASSERT_EQ(stopped.status, 200) << stopped.body;
  EXPECT_EQ(JSONOf(stopped).at("active"), json::value(false));
  EXPECT_FALSE(f.app->Prestages->Get(waiting.ID));
  EXPECT_TRUE(f.app->Prestages->Get(used.ID));
  EXPECT_TRUE(f.app->Prestages->Get(free.ID));
  EXPECT_EQ(Post(f.url("/api/batches/nosuchbatch/stop")).status, 404);

  // This batch was never stopped; an active batch can be deleted directly.
  auto del = Delete(f.url("/api/batches/" + countID));
  EXPECT_EQ(del.status, 200);
  EXPECT_EQ(del.body, "{\"deleted\":true}\n");
  auto again = Delete(f.url("/api/batches/" + countID));
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(ErrorOf(again), "Not found");
  // The exact list in order: two creations, the stop, the delete. Refusals, the unknown batch and
  // the second delete leave no trace in it.
  EXPECT_EQ(events.Drain(),
            (std::vector<std::string>{"batch:" + countID, "batch:" + listID, "batch:" + listID, "batch:" + countID}));
}
