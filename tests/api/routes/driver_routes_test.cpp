// Driver packs over HTTP: manual packs and their edits, uploads, checks, catalog search and
// adding from the catalogs, models without packs, and the audited delete.
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "api/routes/mgmt_http.h"
#include "api/routes/server_fixture.h"
#include "core/drivers/driver_packs.h"

using namespace olvenk;
using namespace olvenk::testing;
namespace json = boost::json;

namespace {

// Needs at least one match key, as the first one also names the download: "0A33" gives 0A33.exe.
// It is read from e.MatchKeys and not from keys, which has been moved from by then.
catalog::Entry entry(const std::string& vendor, const std::string& key, const std::string& model,
                     std::vector<std::string> keys, const std::string& os = "win11") {
  catalog::Entry e;
  e.Vendor = vendor, e.Key = key, e.Model = model, e.MatchKeys = std::move(keys), e.OS = os;
  e.Version = "A01", e.URL = "https://downloads.example.invalid/" + e.MatchKeys.at(0) + ".exe", e.FileName = "pack.exe";
  return e;
}

// A server with two small catalogs in place of downloaded ones. Latitude 5440 is there for two
// systems to test the choice of system, and the Lenovo model has "Latitude" in its name to test
// the vendor filter.
struct DriverLab : ServerFixture {
  DriverLab() {
    start();
    load("dell", {entry("dell", "dell:0A33:win11", "Latitude 3120", {"0A33"}),
                  entry("dell", "dell:0B11:win11", "Latitude 5440", {"0B11"}),
                  entry("dell", "dell:0B11:win10", "Latitude 5440", {"0B11"}, "win10")});
    load("lenovo", {entry("lenovo", "lenovo:21AH:win11", "ThinkPad T14 Gen 3 (Latitude look-alike)", {"21AH"})});
  }
  // Hands over a whole new catalog for the vendor. It needs a started server, so the constructor
  // calls start() first; tests may call it again later with other entries.
  void load(const std::string& vendor, std::vector<catalog::Entry> entries) {
    auto c = std::make_shared<catalog::Catalog>();
    c->Vendor = vendor;
    c->Entries = std::move(entries);
    core::DriverPacks(*app).catalogs.Set(std::move(c));
  }
  std::string url(const std::string& rel) const { return base + rel; }
};

// Treats null like an empty list, because the API uses null for lists without entries. Where the
// difference matters, compare the raw body instead.
std::vector<std::string> strings(const json::value& v) {
  std::vector<std::string> out;
  if (v.is_null()) return out;
  for (const auto& s : v.as_array()) out.emplace_back(s.as_string());
  return out;
}

}  // namespace

// Follows one manual pack from creation to deletion. The later checks rely on the version uploaded
// in the middle, which the edit must leave in production.
TEST(DriverRoutes, ManualPacksEditUploadAndDelete) {
  DriverLab f;
  // Made before the first request, so it also sees the event of the creation.
  EventLog events(*f.app->Events);
  // A model of blanks only counts as missing.
  auto missing = PostJSON(f.url("/api/drivers"), R"({"manufacturer":"Dell","model":"  "})");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(ErrorOf(missing), "Enter the manufacturer and model");
  EXPECT_TRUE(
      ErrorOf(PostJSON(f.url("/api/drivers"), R"({"model":[]})")).starts_with("The request was not valid JSON: "));

  auto made = PostJSON(f.url("/api/drivers"), R"({"id":"mine","manufacturer":" Dell ","model":"OptiPlex 7010",
      "matchKeys":["0a33, 0b11",""," x "],"versions":[{"id":"v","sha256":"ab"}],"productionId":"v"})");
  ASSERT_EQ(made.status, 200) << made.body;
  auto pack = JSONOf(made).as_object();
  std::string id(pack.at("id").as_string());
  // The server picks the ID itself; the one in the body is ignored, and so are the versions and
  // the production ID sent along.
  EXPECT_NE(id, "mine");
  EXPECT_EQ(pack.at("manufacturer"), json::value("Dell"));
  // Keys are split at commas, trimmed and put in upper case, and empty ones are dropped: "0a33,
  // 0b11" becomes two keys, "" none and " x " becomes X.
  EXPECT_EQ(strings(pack.at("matchKeys")), (std::vector<std::string>{"0A33", "0B11", "X"}));
  EXPECT_EQ(pack.at("source"), json::value("manual"));
  EXPECT_EQ(pack.at("os"), json::value("any"));
  EXPECT_EQ(pack.at("updateMode"), json::value("off"));
  EXPECT_TRUE(strings(pack.at("versions")).empty());
  ASSERT_EQ(PostJSON(f.url("/api/drivers"), R"({"manufacturer":"Acer","model":"Aspire"})").status, 200);

  auto list = JSONOf(Get(f.url("/api/drivers"))).as_object();
  ASSERT_EQ(list.at("packs").as_array().size(), 2u);
  // The Acer pack was made second but must be listed first.
  EXPECT_EQ(list.at("packs").as_array()[0].at("manufacturer"), json::value("Acer"));
  // Three catalogs are listed although the lab loads only two. The first has 3 models because
  // Latitude 5440 counts once for each system.
  ASSERT_EQ(list.at("catalogs").as_array().size(), 3u);
  EXPECT_EQ(list.at("catalogs").as_array()[0].at("models"), json::value(3));

  // An upload becomes production and gives a manual pack its extraction command.
  auto up =
      PostMultipart(f.url("/api/drivers/" + id + "/upload"), {{"version", "A07"}}, "../optiplex.zip", "zip bytes");
  ASSERT_EQ(up.status, 200) << up.body;
  auto uploaded = JSONOf(up).as_object();
  ASSERT_EQ(uploaded.at("versions").as_array().size(), 1u);
  auto v = uploaded.at("versions").as_array()[0];
  EXPECT_EQ(v.at("version"), json::value("A07"));
  // Only the last part of the sent name is kept; the "../" is dropped.
  EXPECT_EQ(v.at("fileName"), json::value("optiplex.zip"));
  EXPECT_EQ(uploaded.at("productionId"), v.at("id"));
  EXPECT_EQ(uploaded.at("status"), json::value("Uploaded A07"));
  EXPECT_FALSE(uploaded.at("extractCmd").as_string().empty());
  EXPECT_EQ(PostMultipart(f.url("/api/drivers/nosuchpack/upload"), {}, "a.zip", "x").status, 404);
  // The pack exists here, so the refusal is about the form of the request.
  EXPECT_EQ(ErrorOf(PostJSON(f.url("/api/drivers/" + id + "/upload"), "{}")),
            "Send the file as a multipart form upload");

  // Edits: blank names kept, keys always replaced, unknown modes and versions ignored.
  auto edited = PutJSON(f.url("/api/drivers/" + id),
                        R"({"manufacturer":" ","model":"OptiPlex 7020","matchKeys":[],"updateMode":"sometimes",
                            "productionId":"nosuchversion","pilotId":""})");
  ASSERT_EQ(edited.status, 200) << edited.body;
  auto e = JSONOf(edited).as_object();
  EXPECT_EQ(e.at("manufacturer"), json::value("Dell"));
  EXPECT_EQ(e.at("model"), json::value("OptiPlex 7020"));
  EXPECT_TRUE(strings(e.at("matchKeys")).empty());
  EXPECT_EQ(e.at("updateMode"), json::value("off"));
  // The unknown version did not replace the one in production, which is still the upload.
  EXPECT_EQ(e.at("productionId"), v.at("id"));
  EXPECT_EQ(PutJSON(f.url("/api/drivers/nosuchpack"), R"({"model":"x"})").status, 404);

  auto check = Post(f.url("/api/drivers/" + id + "/check"));
  EXPECT_EQ(check.status, 400);
  // A manual pack has no catalog entry to compare with, so the check is refused and starts no job.
  EXPECT_EQ(ErrorOf(check), "This pack was uploaded by hand; upload a new version to update it");
  EXPECT_EQ(Post(f.url("/api/drivers/nosuchpack/check")).status, 404);

  EXPECT_EQ(Delete(f.url("/api/drivers/" + id)).body, "{\"deleted\":true}\n");
  EXPECT_EQ(Delete(f.url("/api/drivers/" + id)).status, 404);
  auto audit = AuditOf(*f.app, "delete driver pack");
  ASSERT_EQ(audit.size(), 1u);
  // The target is the pack's ID, not its name.
  EXPECT_EQ(audit[0].Target, id);
  EXPECT_EQ(audit[0].Actor, "127.0.0.1");
  auto seen = events.Drain();
  // Counted by ID because the Acer pack has events as well. It is a lower bound, as one operation
  // may publish more than once.
  EXPECT_GE(std::count(seen.begin(), seen.end(), "driver:" + id), 4);  // create, upload, edit, delete
  EXPECT_EQ(seen.back(), "driver:" + id);
}

// Goes from search to adding to checking with the same catalogs, then swaps the Dell catalog for
// the part about unknown models.
TEST(DriverRoutes, CatalogSearchAddAndUnknownModels) {
  DriverLab f;
  auto hits = JSONOf(Get(f.url("/api/drivers/catalog?q=latitude&os=win11"))).as_array();
  // All four loaded entries contain "Latitude"; the system filter removes the win10 one. The
  // search ignores case.
  ASSERT_EQ(hits.size(), 3u);  // both Dell models and the Lenovo one whose name matches
  EXPECT_EQ(hits[0].at("entry").at("key"), json::value("dell:0A33:win11"));
  EXPECT_EQ(hits[0].at("added"), json::value(false));
  auto lenovo = JSONOf(Get(f.url("/api/drivers/catalog?vendor=lenovo&q=latitude"))).as_array();
  ASSERT_EQ(lenovo.size(), 1u);
  EXPECT_EQ(lenovo[0].at("entry").at("vendor"), json::value("lenovo"));

  auto added = PostJSON(f.url("/api/drivers/catalog/add"),
                        R"({"keys":["dell:0A33:win11","nocolon","hp:X:win11"],
                            "models":"Latitude 5440\n\n  No Such Model  \n","os":""})");
  ASSERT_EQ(added.status, 200) << added.body;
  auto res = JSONOf(added).as_object();
  // Packs added by key come first, then those found by model name. The names are split by line and
  // trimmed, and blank lines are skipped.
  EXPECT_EQ(strings(res.at("added")), (std::vector<std::string>{"Latitude 3120", "Latitude 5440"}));
  // A key that fails is listed with its reason, a model name just as it was typed. Neither stops
  // the rest of the request from being added.
  EXPECT_EQ(strings(res.at("notFound")),
            (std::vector<std::string>{"nocolon: bad catalog key",
                                      "hp:X:win11: the hp catalog is not loaded yet; refresh catalogs first",
                                      "No Such Model"}));
  auto pack = f.app->Drivers->First([](const model::DriverPack& p) { return p.Model == "Latitude 5440"; });
  ASSERT_TRUE(pack);
  EXPECT_EQ(pack->CatalogKey, "dell:0B11:win11");  // the settings' driver OS
  // The same entry was not yet added in the first search. Here it is found by its match key, as
  // the model name does not contain 0A33.
  EXPECT_EQ(JSONOf(Get(f.url("/api/drivers/catalog?vendor=dell&q=0A33"))).as_array()[0].at("added"), json::value(true));
  auto none = PostJSON(f.url("/api/drivers/catalog/add"), R"({"keys":[]})");
  // With nothing to report both lists are null and not empty arrays, so the raw text is compared.
  EXPECT_EQ(none.body, "{\"added\":null,\"notFound\":null}\n");
  EXPECT_EQ(PostJSON(f.url("/api/drivers/catalog/add"), R"({"keys":"dell:0A33:win11"})").status, 400);

  auto check = Post(f.url("/api/drivers/" + pack->ID + "/check"));
  ASSERT_EQ(check.status, 200) << check.body;
  // For a pack from a catalog the check answers with a job that refers to the pack, where the
  // manual pack got a 400.
  EXPECT_EQ(JSONOf(check).at("type"), json::value("driver-download"));
  EXPECT_EQ(JSONOf(check).at("ref"), json::value(pack->ID));
  auto refresh = JSONOf(Post(f.url("/api/drivers/catalog/refresh"))).as_object();
  EXPECT_EQ(refresh.at("type"), json::value("catalog-refresh"));
  EXPECT_EQ(refresh.at("ref"), json::value("all"));
  EXPECT_EQ(refresh.at("title"), json::value("Refresh driver catalogs"));

  // A recent machine of a model without a pack, found in the Dell catalog by its system SKU.
  model::Device d;
  d.Manufacturer = "Dell Inc.";
  d.Model = "Latitude 7000";
  d.SKU = "0C44";
  // Uses the app's present time and not a fixed date, because only recent machines are listed.
  d.FirstSeen = d.LastSeen = f.app->Now();
  EXPECT_TRUE(f.app->Devices->Put(d));
  // Offers an entry whose match key is the SKU of the device, so the lookup has something to find.
  f.load("dell", {entry("dell", "dell:0C44:win11", "Latitude 7000", {"0C44"})});
  auto unknown = JSONOf(Get(f.url("/api/drivers/unknown"))).as_array();
  ASSERT_EQ(unknown.size(), 1u);
  EXPECT_EQ(unknown[0].at("model"), json::value("Latitude 7000"));
  EXPECT_EQ(unknown[0].at("count"), json::value(1));
  // Found although the device says "Dell Inc." and the catalog "dell", so the manufacturer is
  // mapped to a vendor before the SKU is looked up.
  EXPECT_EQ(unknown[0].at("catalogKey"), json::value("dell:0C44:win11"));
}
