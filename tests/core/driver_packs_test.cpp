// Driver packs against vendor catalogs and pack files served over HTTP on loopback: catalog
// refresh and cache, search, catalog packs, downloads with their rings and update checks,
// uploads, the route operations, the automatic fetch and the models without packs.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "base/strings.h"
#include "core/app.h"
#include "core/drivers/driver_packs.h"
#include "core/drivers/driver_packs_api.h"
#include "drivers/cab_peers.h"
#include "drivers/catalog/parsers.h"
#include "model/json.h"
#include "platform/process.h"
#include "secret/box.h"
#include "testing/app_fixture.h"
#include "testing/child_process.h"

using namespace olvenk;
using olvenk::testing::AppFixture;
using olvenk::testing::ChildProcess;
using olvenk::testing::Fixture;
using olvenk::testing::ReadText;
using olvenk::testing::TempDir;
using olvenk::testing::TestData;
using olvenk::testing::WaitForFile;
using olvenk::testing::WriteText;
namespace fs = std::filesystem;

namespace {

// Each path is taken below the site's web folder when a catalog is written and below the vendor's
// base address when the app downloads it. A test publishes a catalog by writing to one of these
// paths, so they have to match what the refresh asks for.
const std::string kDellCab = "catalog/DriverPackCatalog.cab";
const std::string kHPCab = "downloads/driverpackcatalog/HPClientDriverPackCatalog.cab";
const std::string kLenovoXML = "cdrt/td/catalogv2.xml";

// SHA-256 in lower-case hex (what the token digest is).
std::string sha256(const std::string& data) { return secret::HashToken(data); }

// A web folder served on loopback, with the three vendor hosts pointed at it.
struct VendorSite {
  // Member order matters here. The folder must exist before the server is started on it, and base
  // needs the port file the server writes. Destruction runs in reverse, so the server object goes
  // before the folder it serves.
  TempDir web;
  ChildProcess server{{"python3", TestData("core/file_server.py"), web / "port", web.path()}};
  std::string base = "http://127.0.0.1:" + WaitForFile(web / "port");

  // One base serves all three vendors because their catalog paths do not overlap.
  core::Outbound outbound() const {
    core::Outbound o;
    o.dellCatalogBase = o.hpCatalogBase = o.lenovoCatalogBase = base;
    return o;
  }
  // Writing to a path already in use replaces what the server hands out. That is how the tests
  // bring out a newer catalog, or a damaged one, in the middle of a test.
  void put(const std::string& rel, const std::string& data) { WriteText(web / rel, data); }
};

// One Dell pack for a small catalog without a base location (its packs then come from the
// configured Dell host, here the loopback site).
struct DellPack {
  // The path is relative to the site. The hash and size are what the catalog claims and are not
  // checked against the file here, so a test can state wrong ones. Tests fill the struct by
  // position, so the order of the fields must stay.
  std::string systemID, model, version, path, sha;
  std::int64_t size = 0;
};

// Every pack is listed for Windows 11 x64 under the brand Latitude, so system 0A33 with model 3120
// becomes the entry dell:0A33:win11 named "Latitude 3120". Values go in without XML escaping, so
// they must not hold characters such as & or quotes.
std::string dellXML(const std::vector<DellPack>& packs) {
  std::string out = R"(<?xml version="1.0" encoding="utf-8"?><DriverPackManifest version="1">)";
  for (const auto& p : packs) {
    // The arguments follow the order of the placeholders in the XML, not the order of the struct's
    // fields.
    out += fmt::format(
        R"(<DriverPackage path="{}" dellVersion="{}" size="{}" type="win">)"
        R"(<Cryptography><Hash algorithm="SHA256">{}</Hash></Cryptography>)"
        R"(<SupportedOperatingSystems><OperatingSystem osCode="Windows11" osArch="x64"/></SupportedOperatingSystems>)"
        R"(<SupportedSystems><Brand><Display>Latitude</Display><Model systemID="{}"><Display>{}</Display></Model>)"
        R"(</Brand></SupportedSystems></DriverPackage>)",
        p.path, p.version, p.size, p.sha, p.systemID, p.model);
  }
  return out + "</DriverPackManifest>";
}

// Publishes a Dell catalog as the cabinet Dell serves.
void serveDell(VendorSite& site, const std::vector<DellPack>& packs) {
  // The temporary folder is only the workplace for building the cabinet. The site gets its own
  // copy of the bytes, so the folder may go when the function returns.
  TempDir tmp;
  site.put(kDellCab, olvenk::testing::GcabCabinet(tmp, {{"DriverPackCatalog.xml", dellXML(packs)}}, true));
}

// A pack file on the site and the catalog row naming it (with its true SHA-256 unless given).
DellPack dellPack(VendorSite& site, const std::string& version, std::string sha = "") {
  // The spaces in the name are deliberate: A01 gives "FOLDER0A01/1/Latitude 3120 Win11 A01.exe",
  // which cannot go into a request as it stands.
  const std::string path = "FOLDER0" + version + "/1/Latitude 3120 Win11 " + version + ".exe";
  // The version is part of the content, so each version has its own SHA-256 and its own blob in
  // the store. A01 comes to 22 + 3000 = 3022 bytes.
  const std::string data = "drivers of version " + version + std::string(3000, 'd');
  site.put(path, data);
  // A hash passed in is kept even though it does not fit the file, which is how a test sets up a
  // failed verification.
  if (sha.empty()) sha = sha256(data);
  return DellPack{"0A33", "3120", version, path, sha, static_cast<std::int64_t>(data.size())};
}

// The entry carries no SHA-256, and its link is on a reserved domain that never resolves, so it
// serves for searching and adding but not for downloading. The OS is not derived from the key: a
// caller with a win10 key must also pass "win10".
catalog::Entry entry(const std::string& vendor, const std::string& key, const std::string& model,
                     std::vector<std::string> keys, const std::string& os = "win11") {
  catalog::Entry e;
  e.Vendor = vendor, e.Key = key, e.Model = model, e.MatchKeys = std::move(keys), e.OS = os;
  e.Version = "1.0", e.URL = "https://example.invalid/" + model + ".exe", e.FileName = model + ".exe";
  return e;
}

// Puts a catalog straight into the app's memory without a refresh. Its time stays unset, which is
// why the JSON in RouteOperations shows the year 1 for Dell.
void load(core::App& app, const std::string& vendor, std::vector<catalog::Entry> entries) {
  auto c = std::make_shared<catalog::Catalog>();
  c->Vendor = vendor;
  c->Entries = std::move(entries);
  core::DriverPacks(app).catalogs.Set(std::move(c));
}

// Counts jobs in any state, finished ones too, so an unchanged count after a check shows that
// nothing was queued.
std::vector<model::Job> jobs(core::App& app, const std::string& type) {
  return app.Jobs->Find([&](const model::Job& j) { return j.Type == type; });
}

// Runs one queued job to its end inside the test, so the caller can look at its effects right
// away. If there is none, the test is marked failed and an empty job comes back instead of a null
// access.
model::Job runOnly(core::App& app, const std::string& type, const std::string& ref) {
  auto j = app.Jobs->First(
      [&](const model::Job& x) { return x.Type == type && x.Ref == ref && x.Status == model::JobStatus::kQueued; });
  EXPECT_TRUE(j) << "no queued " << type << " job for " << ref;
  if (!j) return {};
  // The job is read again after the run, because j was looked up while it was still queued.
  app.JobsRunner().runJob(j->ID);
  return *app.Jobs->Get(j->ID);
}

// Writes the versions in stored order, with * for production and ? for pilot. {"A01*", "A02?"}
// means A01 is in production and A02 in pilot; a version in both rings would end in "*?".
std::vector<std::string> versionsOf(const model::DriverPack& p) {
  std::vector<std::string> out;
  for (const auto& v : p.Versions) {
    out.push_back(v.Version + (v.ID == p.ProductionID ? "*" : "") + (v.ID == p.PilotID ? "?" : ""));
  }
  return out;
}

// Takes events off the subscription until one fits or none is left. Events passed over are gone,
// so a second call sees only what came after the match.
bool driverEventPublished(core::Subscription& sub, const std::string& id) {
  while (auto e = sub.TryNext()) {
    if (e->Type == "driver" && e->ID == id) return true;
  }
  return false;
}

}  // namespace

// The expected catalogs come from running the parsers directly on the source files. The app must
// reach the same entries by way of HTTP, the cabinets and its own storage.
TEST(DriverCatalogs, RefreshLoadsTheRealCatalogsAndTheCacheIsReadBack) {
  VendorSite site;
  // The cabinet and the XML parsed below are separate fixtures of the same catalog. Replacing one
  // without the other breaks the comparison.
  site.put(kDellCab, ReadText(Fixture("driver-catalogs/dell/DriverPackCatalog-2022-10.cab")));
  TempDir tmp;
  const std::string hpXML = ReadText(Fixture("driver-catalogs/hp/HPClientDriverPackCatalog.xml"));
  site.put(kHPCab, olvenk::testing::GcabCabinet(tmp, {{"HPClientDriverPackCatalog.xml", hpXML}}, true));
  // The script writes the Lenovo file itself instead of going through put(), so the folder has to
  // be there first.
  fs::create_directories(fs::path(site.web / kLenovoXML).parent_path());
  olvenk::testing::RunPeer({"python3", TestData("drivers/catalog/lenovo_today.py"),
                            Fixture("driver-catalogs/lenovo/catalogv2.xml"), site.web / kLenovoXML});

  auto dell = catalog::ParseDell(ReadText(Fixture("driver-catalogs/dell/DriverPackCatalog-2022-10.xml")));
  auto hp = catalog::ParseHP(hpXML);
  auto lenovo = catalog::ParseLenovo(ReadText(site.web / kLenovoXML));
  ASSERT_TRUE(dell && hp && lenovo);
  // Without this check, parsers that found nothing would agree with an app that loaded nothing,
  // and the comparisons below would still pass.
  ASSERT_FALSE(dell->Entries.empty() || hp->Entries.empty() || lenovo->Entries.empty());

  AppFixture f;
  ASSERT_TRUE(f.open({.outbound = site.outbound()}));
  for (const auto& s : core::CatalogStatuses(*f.app)) {
    EXPECT_EQ(s.Models, 0) << s.Vendor;
    EXPECT_TRUE(s.Updated.IsZero()) << s.Vendor;
  }
  // The subscription starts before the job is queued and run, so the event the job publishes
  // cannot be missed.
  auto [sub, cancel] = f.app->Events->Subscribe();
  auto job = core::RefreshCatalogs(*f.app);
  EXPECT_EQ(job.Title, "Refresh driver catalogs");
  EXPECT_EQ(job.Ref, "all");
  auto done = runOnly(*f.app, "catalog-refresh", "all");
  EXPECT_EQ(model::Text(done.Status), "done") << done.Message;
  // The ID is empty because the event concerns the catalogs and not a single pack.
  EXPECT_TRUE(driverEventPublished(*sub, ""));
  cancel();

  EXPECT_EQ(*core::Catalog(*f.app, "dell"), *dell);
  EXPECT_EQ(*core::Catalog(*f.app, "hp"), *hp);
  EXPECT_EQ(*core::Catalog(*f.app, "lenovo"), *lenovo);
  auto statuses = core::CatalogStatuses(*f.app);
  ASSERT_EQ(statuses.size(), 3u);
  const std::int64_t counts[] = {static_cast<std::int64_t>(dell->Entries.size()),
                                 static_cast<std::int64_t>(hp->Entries.size()),
                                 static_cast<std::int64_t>(lenovo->Entries.size())};
  // The statuses must come in the order of kCatalogVendors, here dell, hp, lenovo, which counts[]
  // follows by position. The size was asserted first, so the indexing stays in range.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(statuses[i].Vendor, std::string(core::kCatalogVendors[i]));
    EXPECT_EQ(statuses[i].Models, counts[i]);
    // Counted in nanoseconds, the limit is ten minutes. It leaves room for a slow run and still
    // rules out an unset time.
    EXPECT_LT(std::abs(statuses[i].Updated.Sub(platform::Now()).count()), 600'000'000'000LL);
    struct stat st;
    ASSERT_EQ(::stat(core::CatalogCachePath(*f.app, statuses[i].Vendor).c_str(), &st), 0);
    // The mask drops the file type bits. 0640 lets the owner read and write, the group read, and
    // others do nothing.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
  }

  // A new process reads the caches back; a damaged one is left out.
  WriteText(core::CatalogCachePath(*f.app, "hp"), "{\"vendor\":\"hp\",\"entries\":[{\"key\":");
  // The first app is closed before the second opens, so catalogs held in memory cannot carry over
  // and have to come from the cache files. The HP file ends in the middle of its first entry.
  f.app.reset();
  ASSERT_TRUE(f.open({.outbound = site.outbound()}));
  ASSERT_TRUE(core::Catalog(*f.app, "dell"));
  EXPECT_EQ(*core::Catalog(*f.app, "dell"), *dell);
  EXPECT_EQ(*core::Catalog(*f.app, "lenovo"), *lenovo);
  // A cache that cannot be read costs only that vendor: the app opens, Dell and Lenovo are there,
  // and HP, at index 1, counts as not loaded with 0 models.
  EXPECT_FALSE(core::Catalog(*f.app, "hp"));
  EXPECT_EQ(core::CatalogStatuses(*f.app)[1].Models, 0);
}

TEST(DriverCatalogs, RefreshFailuresAreNotedPerVendor) {
  VendorSite site;
  serveDell(site, {dellPack(site, "A01")});
  // The raw strings use the delimiter x because the model name ends in a parenthesis followed by a
  // quote, which would close a plain raw string too early.
  site.put(kLenovoXML, R"x(<ModelList><Model name="ThinkPad X1 (Type 20XW)"><Types><Type>20XW</Type></Types>)x"
                       R"x(<SCCM os="win11" version="22H2">http://127.0.0.1/x1.exe</SCCM></Model></ModelList>)x");
  AppFixture f;
  ASSERT_TRUE(f.open({.outbound = site.outbound()}));

  // No HP catalog on the site: the others still load, and the job names what failed.
  auto all = core::refreshCatalog(*f.app, "", "all");
  ASSERT_FALSE(all);
  EXPECT_TRUE(all.error().Message().starts_with("hp: ")) << all.error().Message();
  // The vendors' messages are joined with "; ", so its absence shows that only HP failed.
  EXPECT_EQ(all.error().Message().find("; "), std::string::npos) << all.error().Message();
  EXPECT_EQ(core::Catalog(*f.app, "dell")->Entries.size(), 1u);
  // The name in the file is "ThinkPad X1 (Type 20XW)"; the parser leaves out the part in
  // parentheses.
  EXPECT_EQ(core::Catalog(*f.app, "lenovo")->Entries.at(0).Model, "ThinkPad X1");

  // A catalog that no longer downloads or parses keeps the loaded one.
  site.put(kDellCab, "MSCF but not a cabinet");
  site.put(kLenovoXML, "<ModelList><Model");
  auto broken = core::refreshCatalog(*f.app, "", "");
  ASSERT_FALSE(broken);
  // An empty vendor means all of them, just as "all" does above. HP is still not on the site, so
  // with the two damaged catalogs there are three failures, listed in vendor order.
  auto parts = Split(broken.error().Message(), "; ");
  ASSERT_EQ(parts.size(), 3u) << broken.error().Message();
  EXPECT_TRUE(parts[0].starts_with("dell: ")) << parts[0];
  EXPECT_TRUE(parts[1].starts_with("hp: ")) << parts[1];
  EXPECT_TRUE(parts[2].starts_with("lenovo: Lenovo catalog: ")) << parts[2];
  // The failed refresh leaves the entries of the earlier one in place, so a bad download does not
  // empty a catalog.
  EXPECT_EQ(core::Catalog(*f.app, "dell")->Entries.size(), 1u);
  EXPECT_EQ(core::Catalog(*f.app, "lenovo")->Entries.size(), 1u);

  EXPECT_EQ(core::refreshCatalog(*f.app, "", "acme").error().Message(), "unknown vendor \"acme\"");
  f.app->UpdateSettings([](model::Settings& s) { s.Internet = false; });
  // The escaped bytes are the UTF-8 form of the arrow in the message.
  EXPECT_EQ(core::refreshCatalog(*f.app, "", "dell").error().Message(),
            "Internet access is turned off in Settings \xE2\x86\x92 Updates");
}

TEST(DriverCatalogs, SearchAndFindEntries) {
  AppFixture f;
  ASSERT_TRUE(f.open());
  // A search with nothing loaded gives an empty list. A lookup by key gives an error instead,
  // naming the vendor it takes from the part before the first colon.
  EXPECT_TRUE(core::SearchCatalog(*f.app, "", "", "").empty());
  EXPECT_EQ(core::findCatalogEntry(*f.app, "hp:8A3E:win11").error().Message(),
            "the hp catalog is not loaded yet; refresh catalogs first");

  std::vector<catalog::Entry> dell, hp;
  // 150 entries for each of two vendors go past the search limit of 200. Keys are hexadecimal and
  // model names decimal, so i = 20 gives key 0014 but "Latitude 020", and a search for 0014 can
  // match only by key.
  for (int i = 0; i < 150; ++i) {
    dell.push_back(entry("dell", fmt::format("dell:{:04X}:win11", i), fmt::format("Latitude {:03}", i),
                         {fmt::format("{:04X}", i)}));
    // Half of the HP entries, 75, are win10. 0014 is i = 20, an even number, so it is win11 in
    // both vendors and passes the OS filter below.
    const char* os = i % 2 ? "win10" : "win11";
    hp.push_back(entry("hp", fmt::format("hp:{:04X}:{}", i, os), fmt::format("EliteBook {:03}", i),
                       {fmt::format("{:04X}", i)}, os));
  }
  load(*f.app, "dell", dell);
  load(*f.app, "hp", hp);
  load(*f.app, "lenovo", {entry("lenovo", "lenovo:20XW:win11", "ThinkPad X1", {"20XW", "20XX"})});

  auto everything = core::SearchCatalog(*f.app, "", "", "");
  // Of 301 entries 200 are returned, in vendor order: all 150 from Dell, then the first 50 from
  // HP. The change of vendor therefore falls between index 149 and 150, and Lenovo is cut off.
  ASSERT_EQ(everything.size(), 200u);
  EXPECT_EQ(everything[149].Vendor, "dell");
  EXPECT_EQ(everything[150].Vendor, "hp");
  EXPECT_EQ(core::SearchCatalog(*f.app, "hp", "", "win10").size(), 75u);
  auto lenovo = core::SearchCatalog(*f.app, "lenovo", "", "");
  ASSERT_EQ(lenovo.size(), 1u);
  EXPECT_EQ(lenovo[0].Key, "lenovo:20XW:win11");
  // The search ignores case and looks at all match keys: 20XX is the second one of the Lenovo
  // entry and does not appear in its catalog key.
  auto byKey = core::SearchCatalog(*f.app, "", "20xx", "win11");
  ASSERT_EQ(byKey.size(), 1u);
  EXPECT_EQ(byKey[0].Vendor, "lenovo");
  // The key 0014 is found in both vendors, by match key; the model texts hold no "0014".
  EXPECT_EQ(core::SearchCatalog(*f.app, "", "0014", "win11").size(), 2u);

  // 3 is odd, so this entry exists for win10 only, and the same key with win11 is not found. The
  // vendor part is compared with case, which makes "HP" a vendor without a catalog.
  auto found = core::findCatalogEntry(*f.app, "hp:0003:win10");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->Model, "EliteBook 003");
  EXPECT_EQ(core::findCatalogEntry(*f.app, "hp0003").error().Message(), "bad catalog key");
  EXPECT_EQ(core::findCatalogEntry(*f.app, "hp:0003:win11").error().Message(), "model not found in the catalog");
  EXPECT_EQ(core::findCatalogEntry(*f.app, "HP:0003:win10").error().Message(),
            "the HP catalog is not loaded yet; refresh catalogs first");
}

// One pack goes through versions A01 to A07, and each step starts from the rings and versions the
// last one left. Moving or removing a step changes what the later ones expect.
TEST(DriverPacks, DownloadsKeepRingsAndVersions) {
  VendorSite site;
  serveDell(site, {dellPack(site, "A01")});
  AppFixture f;
  ASSERT_TRUE(f.open({.outbound = site.outbound()}));
  // A blob nothing refers to, stored two hours ago: the download's garbage collection removes it.
  StringReader unused(std::string("left over from a failed download"));
  const std::string leftover = *f.app->Content.BlobPath(f.app->Content.Put(unused, "", 0)->sha256);
  fs::last_write_time(leftover, fs::file_time_type::clock::now() - std::chrono::hours(2));
  ASSERT_TRUE(core::refreshCatalog(*f.app, "", "dell"));
  auto e = core::findCatalogEntry(*f.app, "dell:0A33:win11");
  ASSERT_TRUE(e);
  // The link keeps the catalog's spaces; they are encoded only on the wire.
  EXPECT_EQ(e->URL, site.base + "/FOLDER0A01/1/Latitude 3120 Win11 A01.exe");

  // Adding only creates the pack and queues a download. The catalog's version is already noted in
  // LatestKnown, while Versions stays empty until the job has run.
  auto added = core::AddCatalogPack(*f.app, "dell:0A33:win11");
  ASSERT_TRUE(added) << added.error().Message();
  const std::string id = added->ID;
  EXPECT_EQ(added->Manufacturer, "Dell");
  EXPECT_EQ(added->Model, "Latitude 3120");
  EXPECT_EQ(added->MatchKeys, std::vector<std::string>{"0A33"});
  EXPECT_EQ(added->OS, "win11");
  EXPECT_EQ(added->Source, "dell");
  EXPECT_EQ(added->CatalogKey, "dell:0A33:win11");
  EXPECT_EQ(added->ExtractCmd, "\"{file}\" /s /e=\"{dest}\"");
  EXPECT_EQ(added->UpdateMode, "notify");
  EXPECT_EQ(added->LatestKnown, "A01");
  EXPECT_EQ(added->Status, "Queued for download");
  // Adding it again returns the same pack; its queued download is not doubled.
  EXPECT_EQ(core::AddCatalogPack(*f.app, "dell:0A33:win11")->ID, id);
  ASSERT_EQ(f.app->Drivers->Count(), 1u);
  auto queued = jobs(*f.app, "driver-download");
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].Title, "Download drivers for Latitude 3120");

  auto job = runOnly(*f.app, "driver-download", id);
  EXPECT_EQ(model::Text(job.Status), "done") << job.Message;
  // The pack has 3022 bytes, which shows as 0 in whole megabytes.
  EXPECT_EQ(job.Message, "Downloaded 0 MB");
  EXPECT_EQ(job.Progress, 100);
  auto p = *f.app->Drivers->Get(id);
  // The first version goes straight to production even though the mode is only "notify".
  EXPECT_EQ(versionsOf(p), std::vector<std::string>{"A01*"});
  // This refers to an element inside p, so it must not be used once p is assigned again further
  // down.
  const auto& v = p.Versions[0];
  EXPECT_EQ(v.FileName, "Latitude 3120 Win11 A01.exe");
  EXPECT_EQ(v.SourceURL, e->URL);
  EXPECT_EQ(v.Size, e->Size);
  EXPECT_EQ(v.SHA256, e->SHA256);
  EXPECT_EQ(ReadText(*f.app->Content.BlobPath(v.SHA256)),
            ReadText(site.web / "FOLDER0A01/1/Latitude 3120 Win11 A01.exe"));
  EXPECT_EQ(p.Status, "Downloaded A01");
  // The cleanup ran as part of the download and took the old blob, while the blob just stored,
  // checked above, stayed.
  EXPECT_FALSE(fs::exists(leftover));

  // Nothing new in the catalog: nothing is downloaded again.
  ASSERT_TRUE(core::downloadDriverPack(*f.app, "", id));
  EXPECT_EQ(f.app->Drivers->Get(id)->Status, "Up to date");
  EXPECT_EQ(f.app->Drivers->Get(id)->Versions.size(), 1u);

  // The daily check in "notify" mode only says that a newer pack exists.
  serveDell(site, {dellPack(site, "A02")});
  // No separate refresh is needed: the check loads the catalog itself, or it could not know of
  // A02, which was published just before.
  ASSERT_TRUE(core::checkAllDrivers(*f.app, ""));
  p = *f.app->Drivers->Get(id);
  EXPECT_EQ(p.Status, "Version A02 is available");
  EXPECT_EQ(p.LatestKnown, "A02");
  EXPECT_EQ(versionsOf(p), std::vector<std::string>{"A01*"});
  // The one job is the finished download of A01.
  EXPECT_EQ(jobs(*f.app, "driver-download").size(), 1u);

  // "download" holds the new pack back in pilot; "publish" puts it in production.
  model::DriverPack edit = p;
  edit.UpdateMode = "download";
  // The edit is a full copy of the pack. Match keys are always replaced by an edit, so one holding
  // nothing but the mode would wipe them.
  ASSERT_TRUE(core::UpdateDriverPack(*f.app, id, edit));
  ASSERT_TRUE(core::checkAllDrivers(*f.app, ""));
  // The pack already has a version, so the title says "Update" where the first download said
  // "Download".
  EXPECT_EQ(f.app->Jobs->First([&](const model::Job& j) { return j.Status == model::JobStatus::kQueued; })->Title,
            "Update drivers for Latitude 3120");
  EXPECT_EQ(model::Text(runOnly(*f.app, "driver-download", id).Status), "done");
  EXPECT_EQ(versionsOf(*f.app->Drivers->Get(id)), (std::vector<std::string>{"A01*", "A02?"}));

  // The pack is read again so that the edit carries the rings as the last download left them; the
  // earlier copy was made before A02 was in pilot.
  edit = *f.app->Drivers->Get(id);
  edit.UpdateMode = "publish";
  ASSERT_TRUE(core::UpdateDriverPack(*f.app, id, edit));
  // A03 makes three versions and takes production from A01. A04 makes a fourth and takes
  // production from A03, which leaves A01 as the oldest and in no ring. The pilot A02 is not
  // touched.
  for (const char* ver : {"A03", "A04"}) {
    serveDell(site, {dellPack(site, ver)});
    ASSERT_TRUE(core::checkAllDrivers(*f.app, ""));
    EXPECT_EQ(model::Text(runOnly(*f.app, "driver-download", id).Status), "done");
  }
  // Four versions: the first, in no ring, goes.
  EXPECT_EQ(versionsOf(*f.app->Drivers->Get(id)), (std::vector<std::string>{"A02?", "A03", "A04*"}));

  // With the first in production, four remain though one of them is in no ring.
  p = *f.app->Drivers->Get(id);
  edit.UpdateMode = "download";
  // The edit still holds the rings from before A03 and A04, so both are set anew: A02 goes to
  // production and A04 to pilot.
  edit.ProductionID = p.Versions[0].ID;
  edit.PilotID = p.Versions[2].ID;
  ASSERT_TRUE(core::UpdateDriverPack(*f.app, id, edit));
  serveDell(site, {dellPack(site, "A05")});
  // The download is called directly here and not through checkAllDrivers, so the catalog is
  // refreshed by hand to make A05 known.
  ASSERT_TRUE(core::refreshCatalog(*f.app, "", "dell"));
  ASSERT_TRUE(core::downloadDriverPack(*f.app, "", id));
  // The oldest version, A02, is in production and stays, and A03 and A04 behind it stay too,
  // though neither is in a ring any more. A05 has taken the pilot from A04.
  EXPECT_EQ(versionsOf(*f.app->Drivers->Get(id)), (std::vector<std::string>{"A02*", "A03", "A04", "A05?"}));

  // A pack that does not match the catalog's SHA-256 is refused and changes nothing.
  DellPack bad = dellPack(site, "A06", std::string(64, 'e'));
  serveDell(site, {bad});
  // Kept to show that the refused download leaves the versions and both rings exactly as they
  // were.
  const auto before = *f.app->Drivers->Get(id);
  ASSERT_TRUE(core::checkAllDrivers(*f.app, ""));
  auto failed = runOnly(*f.app, "driver-download", id);
  EXPECT_EQ(model::Text(failed.Status), "failed");
  // The hash is worked out from the file the site serves, so the message must name what really
  // arrived.
  const std::string got = sha256(ReadText(site.web / bad.path));
  const std::string why = "download failed verification: expected SHA-256 " + std::string(64, 'e') + ", got " + got;
  EXPECT_EQ(failed.Message, why);
  auto after = *f.app->Drivers->Get(id);
  EXPECT_EQ(after.Status, "Download failed: " + why);
  EXPECT_EQ(after.Versions, before.Versions);
  EXPECT_EQ(after.ProductionID, before.ProductionID);
  EXPECT_EQ(after.PilotID, before.PilotID);
  // The file whose hash was wrong must not stay behind in the content store either.
  EXPECT_FALSE(fs::exists(*f.app->Content.BlobPath(got)));

  // A link that is gone fails the same way; without Internet access nothing is tried.
  fs::remove(site.web / bad.path);
  // The row has a well-formed hash and a size, and only the file is missing, so the failure comes
  // from the fetch and not from the verification.
  serveDell(site, {DellPack{"0A33", "3120", "A07", "gone/A07.exe", std::string(64, 'a'), 10}});
  ASSERT_TRUE(core::refreshCatalog(*f.app, "", "dell"));
  auto gone = core::downloadDriverPack(*f.app, "", id);
  ASSERT_FALSE(gone);
  EXPECT_EQ(f.app->Drivers->Get(id)->Status, "Download failed: " + gone.error().Message());
  EXPECT_EQ(f.app->Drivers->Get(id)->Versions, before.Versions);
  // Neither a hash nor TLS: nothing is fetched.
  catalog::Entry plain = entry("lenovo", "lenovo:20XW:win11", "ThinkPad X1", {"20XW"});
  // Refusal needs both conditions: entry() leaves the hash empty, and this link is plain http. The
  // file is put on the site so that a missing file cannot be the cause.
  plain.URL = site.base + "/x1.exe";
  site.put("x1.exe", "self-extractor");
  load(*f.app, "lenovo", {plain});
  auto x1 = core::AddCatalogPack(*f.app, plain.Key);
  ASSERT_TRUE(x1);
  const std::string refused =
      "the catalog gives no SHA-256 for ThinkPad X1.exe and its link is not https; download it and upload it by hand";
  EXPECT_EQ(core::downloadDriverPack(*f.app, "", x1->ID).error().Message(), refused);
  EXPECT_EQ(f.app->Drivers->Get(x1->ID)->Status, "Download failed: " + refused);
  EXPECT_TRUE(f.app->Drivers->Get(x1->ID)->Versions.empty());

  f.app->UpdateSettings([](model::Settings& s) { s.Internet = false; });
  EXPECT_EQ(core::downloadDriverPack(*f.app, "", id).error().Message(),
            "Internet access is turned off in Settings \xE2\x86\x92 Updates");
  // Internet access is still off here, yet the answer is "not found": an unknown pack is reported
  // ahead of the setting.
  EXPECT_TRUE(core::downloadDriverPack(*f.app, "", "nosuchpack").error().Is(store::kNotFound));
}

TEST(DriverPacks, UploadsGoToProduction) {
  // The fixed date supplies the version of an upload that names none, here 2024.05.17.
  platform::ManualClock clock(Time::FromCivil(2024, 5, 17, 9, 30, 0, 0, 7200));
  AppFixture f;
  ASSERT_TRUE(f.open({.clock = &clock}));

  // The body is filled the way a caller might send it. Names are trimmed before they are checked,
  // so three spaces count as no model.
  model::DriverPack body;
  body.Manufacturer = " HP ";
  body.Model = "   ";
  EXPECT_EQ(core::CreateDriverPack(*f.app, body).error().Message(), "Enter the manufacturer and model");
  body.Model = " EliteBook 840 G9 ";
  body.ID = "chosen";
  // Each element is split at commas, trimmed and upper-cased, and empty pieces are dropped. Of
  // these three elements only 8A3E and 8A3F remain.
  body.MatchKeys = {"8a3e, 8a3f", " ", ",,"};
  body.ProductionID = "v1";
  body.Versions = {model::DriverVersion{.ID = "v1"}};
  body.UpdateMode = "sometimes";
  auto manual = core::CreateDriverPack(*f.app, body);
  ASSERT_TRUE(manual);
  // ID, versions and rings in the body are ignored, so a caller cannot choose an ID or point
  // production at a version that has no file. The unknown update mode becomes "off" and the
  // missing OS "any".
  EXPECT_NE(manual->ID, "chosen");
  EXPECT_EQ(manual->Manufacturer, "HP");
  EXPECT_EQ(manual->Model, "EliteBook 840 G9");
  EXPECT_EQ(manual->MatchKeys, (std::vector<std::string>{"8A3E", "8A3F"}));
  EXPECT_EQ(manual->OS, "any");
  EXPECT_EQ(manual->UpdateMode, "off");
  EXPECT_EQ(manual->Source, "manual");
  EXPECT_TRUE(manual->Versions.empty());
  EXPECT_TRUE(manual->ProductionID.empty());

  StringReader sp(std::string(5000, 's'));
  // Only the part after the last backslash is kept as the file name, so the folders a client sends
  // along do not reach the pack.
  auto up = core::AddDriverUpload(*f.app, manual->ID, sp, "..\\..\\Windows\\sp142060.exe", "");
  ASSERT_TRUE(up) << up.error().Message();
  ASSERT_EQ(up->Versions.size(), 1u);
  EXPECT_EQ(up->Versions[0].Version, "2024.05.17");
  EXPECT_EQ(up->Versions[0].FileName, "sp142060.exe");
  EXPECT_EQ(up->Versions[0].Size, 5000);
  EXPECT_TRUE(up->Versions[0].SourceURL.empty());
  EXPECT_EQ(up->ProductionID, up->Versions[0].ID);
  EXPECT_EQ(up->Status, "Uploaded 2024.05.17");
  EXPECT_EQ(up->ExtractCmd, "\"{file}\" -e -s -f \"{dest}\"");
  EXPECT_TRUE(fs::exists(*f.app->Content.BlobPath(up->Versions[0].SHA256)));
  StringReader zip(std::string("PK zip"));
  up = core::AddDriverUpload(*f.app, manual->ID, zip, "drivers.zip", " 2.1 ");
  ASSERT_TRUE(up);
  // The given version is trimmed to "2.1", and the new upload takes production from the first,
  // which stays in the list. For a pack made by hand the extract command follows the newest file,
  // here from the HP self-extractor to "zip".
  EXPECT_EQ(versionsOf(*up), (std::vector<std::string>{"2024.05.17", "2.1*"}));
  EXPECT_EQ(up->ExtractCmd, "zip");

  // A catalog pack keeps its command, and an upload leaves its pilot alone.
  load(*f.app, "lenovo", {entry("lenovo", "lenovo:20XW:win11", "ThinkPad X1", {"20XW"})});
  auto cat = core::AddCatalogPack(*f.app, "lenovo:20XW:win11");
  ASSERT_TRUE(cat);
  EXPECT_EQ(cat->ExtractCmd, "\"{file}\" /VERYSILENT /DIR=\"{dest}\" /EXTRACT=YES");
  // Versions and rings are written straight into the store, since the entry's link could not be
  // downloaded.
  ASSERT_TRUE(f.app->Drivers->Update(cat->ID, [](model::DriverPack& p) -> Status {
    p.Versions = {model::DriverVersion{.ID = "old", .Version = "1"}, model::DriverVersion{.ID = "new", .Version = "2"}};
    p.ProductionID = "old", p.PilotID = "new";
    return {};
  }));
  StringReader cab(std::string("MSCF"));
  up = core::AddDriverUpload(*f.app, cat->ID, cab, "x1.cab", "3");
  ASSERT_TRUE(up);
  // The upload takes production from version 1 and leaves 2 in pilot.
  EXPECT_EQ(versionsOf(*up), (std::vector<std::string>{"1", "2?", "3*"}));
  EXPECT_EQ(up->ExtractCmd, cat->ExtractCmd);

  StringReader lost(std::string("x"));
  EXPECT_TRUE(core::AddDriverUpload(*f.app, "nosuchpack", lost, "x.exe", "").error().Is(store::kNotFound));
}

TEST(DriverPacks, RouteOperations) {
  AppFixture f;
  ASSERT_TRUE(f.open());
  load(*f.app, "dell",
       {entry("dell", "dell:0A33:win11", "Latitude 3120", {"0A33"}),
        entry("dell", "dell:0B01:win10", "Latitude 5420", {"0B01"}, "win10")});

  model::DriverPack m;
  m.Manufacturer = "Acme", m.Model = "Box", m.MatchKeys = {"AB12"};
  auto manual = *core::CreateDriverPack(*f.app, m);
  ASSERT_TRUE(f.app->Drivers->Update(manual.ID, [](model::DriverPack& p) -> Status {
    p.Versions = {model::DriverVersion{.ID = "v1"}, model::DriverVersion{.ID = "v2"}};
    p.ProductionID = "v1", p.PilotID = "v2";
    return {};
  }));

  // Edits: blanks keep names, keys are always replaced, unknown rings and modes are ignored.
  model::DriverPack edit;
  edit.Model = "  ";
  edit.Manufacturer = " Acme Corp ";
  edit.MatchKeys = {"cd34,ef56"};
  edit.UpdateMode = "always";
  // v9 is not a version of this pack, so both rings keep their values instead of pointing at
  // nothing.
  edit.ProductionID = "v9";
  edit.PilotID = "v9";
  auto p = core::UpdateDriverPack(*f.app, manual.ID, edit);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Model, "Box");
  EXPECT_EQ(p->Manufacturer, "Acme Corp");
  EXPECT_EQ(p->MatchKeys, (std::vector<std::string>{"CD34", "EF56"}));
  EXPECT_EQ(p->UpdateMode, "off");
  EXPECT_EQ(p->ProductionID, "v1");
  EXPECT_EQ(p->PilotID, "v2");
  // This edit names only a production version and an OS. v2 moves from pilot to production, no
  // pilot remains, and the match keys are emptied, so a caller has to send the keys it wants to
  // keep.
  edit = {};
  edit.ProductionID = "v2";
  edit.OS = "win10";
  p = core::UpdateDriverPack(*f.app, manual.ID, edit);
  EXPECT_EQ(p->ProductionID, "v2");
  EXPECT_EQ(p->PilotID, "");
  EXPECT_TRUE(p->MatchKeys.empty());
  EXPECT_EQ(p->OS, "win10");
  EXPECT_TRUE(core::UpdateDriverPack(*f.app, "nosuchpack", edit).error().Is(store::kNotFound));

  EXPECT_EQ(core::CheckDriverPack(*f.app, manual.ID).error().Message(),
            "This pack was uploaded by hand; upload a new version to update it");

  core::CatalogAddRequest req;
  // One key for each outcome: found, without a colon, missing from a loaded catalog, and from a
  // vendor whose catalog is not loaded. A bad key is reported and the rest are still handled.
  req.keys = {"dell:0A33:win11", "nocolon", "dell:FFFF:win11", "hp:1:win11"};
  // One model per line: carriage returns and outer spaces are trimmed, empty lines are skipped,
  // and names match without regard to case.
  req.models = "latitude 5420\r\n\n  Precision 9999 \nlatitude 3120\n";
  // A blank OS falls back to the DriverOS setting, win10 here, and applies to the model names
  // only. That is why "latitude 3120", which the catalog has just for win11, is not found,
  // although its key was added a moment before.
  req.os = " ";
  f.app->UpdateSettings([](model::Settings& s) { s.DriverOS = "win10"; });
  auto r = core::AddFromCatalog(*f.app, req);
  EXPECT_EQ(r.Added, (std::vector<std::string>{"Latitude 3120", "Latitude 5420"}));
  EXPECT_EQ(r.NotFound,
            (std::vector<std::string>{"nocolon: bad catalog key", "dell:FFFF:win11: model not found in the catalog",
                                      "hp:1:win11: the hp catalog is not loaded yet; refresh catalogs first",
                                      "Precision 9999", "latitude 3120"}));
  EXPECT_EQ(
      model::ToJSON(r),
      R"({"added":["Latitude 3120","Latitude 5420"],"notFound":["nocolon: bad catalog key",)"
      R"("dell:FFFF:win11: model not found in the catalog",)"
      R"("hp:1:win11: the hp catalog is not loaded yet; refresh catalogs first","Precision 9999","latitude 3120"]})");
  // Empty lists are written as null and not as [], so whoever reads this JSON has to accept null.
  EXPECT_EQ(model::ToJSON(model::CatalogAddResult{}), R"({"added":null,"notFound":null})");

  auto hits = core::SearchCatalogMarked(*f.app, "dell", "latitude", "");
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_TRUE(hits[0].Added && hits[1].Added);
  // The mark follows the stored packs: once the pack with this catalog key is deleted, the same
  // entry shows as not added.
  f.app->Drivers->DeleteWhere([](const model::DriverPack& x) { return x.CatalogKey == "dell:0B01:win10"; });
  hits = core::SearchCatalogMarked(*f.app, "", "0b01", "");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_FALSE(hits[0].Added);
  EXPECT_TRUE(model::ArrayToJSON(hits).starts_with(R"([{"entry":{"vendor":"dell","key":"dell:0B01:win10",)"));
  EXPECT_TRUE(model::ArrayToJSON(hits).ends_with(R"(,"added":false}])"));

  auto catPack = f.app->Drivers->First([](const model::DriverPack& x) { return x.CatalogKey == "dell:0A33:win11"; });
  ASSERT_TRUE(catPack);
  auto check = core::CheckDriverPack(*f.app, catPack->ID);
  ASSERT_TRUE(check);
  EXPECT_EQ(check->Type, "driver-download");
  EXPECT_EQ(check->Ref, catPack->ID);

  auto list = core::ListDrivers(*f.app);
  ASSERT_EQ(list.Packs.size(), 2u);
  EXPECT_EQ(list.Packs[0].Manufacturer, "Acme Corp");
  EXPECT_EQ(list.Packs[1].Manufacturer, "Dell");
  std::string json = model::ToJSON(list);
  // HP has no catalog loaded but is still listed, with 0 models.
  EXPECT_NE(json.find(R"("catalogs":[{"vendor":"dell","models":2,"updated":"0001-01-01T00:00:00Z"},)"
                      R"({"vendor":"hp","models":0,)"),
            std::string::npos)
      << json;

  ASSERT_TRUE(core::DeleteDriverPack(*f.app, manual.ID, "10.0.0.5"));
  auto audit = f.app->Audit->All();
  // The deletion is the only entry, so none of the creating, editing and adding above was written
  // to the audit log.
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0].Action, "delete driver pack");
  EXPECT_EQ(audit[0].Target, manual.ID);
  EXPECT_EQ(audit[0].Actor, "10.0.0.5");
  EXPECT_TRUE(core::DeleteDriverPack(*f.app, manual.ID, "10.0.0.5").error().Is(store::kNotFound));
}

TEST(DriverPacks, AutomaticFetchForUnknownModels) {
  AppFixture f;
  ASSERT_TRUE(f.open());
  // Opening the app must already have set the hook.
  ASSERT_TRUE(f.app->AutoFetchHook());
  model::Hardware dell;
  // The maker's long name must lead to the vendor dell, and the lower-case SKU must match the
  // catalog's 0A33.
  dell.Manufacturer = "Dell Inc.", dell.Model = "Latitude 3120", dell.SKU = "0a33";

  // No Dell catalog yet: it is loaded first.
  f.app->AutoFetchHook()(dell);
  auto refresh = jobs(*f.app, "catalog-refresh");
  // Only the catalog of the machine's own vendor is queued, not all three.
  ASSERT_EQ(refresh.size(), 1u);
  EXPECT_EQ(refresh[0].Title, "Load the dell driver catalog");
  EXPECT_EQ(refresh[0].Ref, "dell");
  // A maker without a catalog queues nothing.
  model::Hardware acme;
  acme.Manufacturer = "Acme", acme.Model = "Box", acme.SKU = "AB12";
  core::AutoFetchDrivers(*f.app, acme);
  EXPECT_EQ(f.app->Jobs->Count(), 1u);

  // The win10 entry comes first on purpose: taking the first match would pick the wrong one.
  load(*f.app, "dell",
       {entry("dell", "dell:0A33:win10", "Latitude 3120", {"0A33"}, "win10"),
        entry("dell", "dell:0A33:win11", "Latitude 3120", {"0A33"})});
  // The two settings are turned off in turn, each with the other on, so each must stop the fetch
  // by itself.
  f.app->UpdateSettings([](model::Settings& s) { s.AutoFetchDrivers = false; });
  core::AutoFetchDrivers(*f.app, dell);
  f.app->UpdateSettings([](model::Settings& s) { s.AutoFetchDrivers = true, s.Internet = false; });
  core::AutoFetchDrivers(*f.app, dell);
  EXPECT_EQ(f.app->Drivers->Count(), 0u);

  f.app->UpdateSettings([](model::Settings& s) { s.Internet = true; });
  core::AutoFetchDrivers(*f.app, dell);
  auto packs = f.app->Drivers->All();
  ASSERT_EQ(packs.size(), 1u);
  EXPECT_EQ(packs[0].CatalogKey, "dell:0A33:win11");  // the settings' driver OS
  auto download = jobs(*f.app, "driver-download");
  ASSERT_EQ(download.size(), 1u);
  EXPECT_EQ(download[0].Ref, packs[0].ID);
  // The log is flushed first so that the line is in the file by the time it is read.
  f.app->Log.Flush();
  EXPECT_TRUE(ReadText(f.app->LogFile).find("auto-fetching drivers for Dell Inc. Latitude 3120") != std::string::npos);

  // Once the pack has a version, the machine is served and nothing more happens.
  ASSERT_TRUE(f.app->Drivers->Update(packs[0].ID, [](model::DriverPack& p) -> Status {
    // A version in production is set by hand in place of a download, as the entry's link leads
    // nowhere.
    p.Versions = {model::DriverVersion{.ID = "v1"}};
    p.ProductionID = "v1";
    return {};
  }));
  ASSERT_TRUE(f.app->Jobs->Update(download[0].ID, [](model::Job& j) -> Status {
    j.Status = model::JobStatus::kDone;  // so that a new one could be queued
    return {};
  }));
  const auto jobCount = f.app->Jobs->Count();
  core::AutoFetchDrivers(*f.app, dell);
  EXPECT_EQ(f.app->Jobs->Count(), jobCount);
  EXPECT_EQ(f.app->Drivers->Count(), 1u);
}

TEST(DriverPacks, UnknownModelsGroupRecentDevicesWithoutPacks) {
  // The clock stands still, so the day counts given to the devices below are exact.
  platform::ManualClock clock(Time::FromCivil(2024, 5, 17, 9, 0, 0, 0, 0));
  AppFixture f;
  ASSERT_TRUE(f.open({.clock = &clock}));
  load(*f.app, "dell", {entry("dell", "dell:0A33:win11", "Latitude 3120", {"0A33"})});

  // No ID is set, so every call stores a device of its own, even when maker, model and SKU are the
  // same.
  auto device = [&](std::string maker, std::string model, std::string sku, int daysAgo, int firstSeenDaysAgo) {
    model::Device d;
    d.Manufacturer = std::move(maker), d.Model = std::move(model), d.SKU = std::move(sku);
    d.LastSeen = clock.Now().Add(-std::chrono::hours(24 * daysAgo));
    d.FirstSeen = clock.Now().Add(-std::chrono::hours(24 * firstSeenDaysAgo));
    EXPECT_TRUE(f.app->Devices->Put(d));
  };
  device("Dell Inc.", "Latitude 3120", "0B99", 2, 10);
  device("Dell Inc.", "Latitude 3120", "0A33", 1, 20);  // seen first: its keys stand for the group
  // Last seen 29 days ago, this one still counts, while the next, at 31 days, does not. The group
  // therefore has three devices, the earliest of them first seen 20 days ago with SKU 0A33.
  device("Dell Inc.", "Latitude 3120", "0C77", 29, 15);
  device("Dell Inc.", "Latitude 3120", "0A33", 31, 40);  // too long ago
  device("Dell Inc.", "", "0A33", 1, 1);                 // no model
  device("Acme", "Box", "AB12", 0, 0);
  device("LENOVO", "20XWS0AB00", "LENOVO_MT_20XW", 0, 0);

  // The pack's key 20XW covers the Lenovo machine above, and the pack has a version in production,
  // so that machine is not listed as unknown.
  model::DriverPack x1;
  x1.Manufacturer = "Lenovo", x1.Model = "ThinkPad X1", x1.MatchKeys = {"20XW"}, x1.ProductionID = "v1";
  x1.Versions = {model::DriverVersion{.ID = "v1"}};
  EXPECT_TRUE(f.app->Drivers->Put(x1));

  auto unknown = core::UnknownModels(*f.app);
  ASSERT_EQ(unknown.size(), 2u);
  EXPECT_EQ(unknown[0].Manufacturer, "Acme");
  EXPECT_EQ(unknown[0].Keys, std::vector<std::string>{"AB12"});
  EXPECT_EQ(unknown[0].Count, 1);
  // No catalog covers Acme, so the key stays empty, and the JSON below leaves the field out
  // altogether.
  EXPECT_EQ(unknown[0].CatalogKey, "");
  EXPECT_EQ(unknown[1].Model, "Latitude 3120");
  EXPECT_EQ(unknown[1].Keys, std::vector<std::string>{"0A33"});
  EXPECT_EQ(unknown[1].Count, 3);
  EXPECT_EQ(unknown[1].CatalogKey, "dell:0A33:win11");
  EXPECT_EQ(
      model::ArrayToJSON(unknown),
      R"([{"manufacturer":"Acme","model":"Box","keys":["AB12"],"count":1},)"
      R"({"manufacturer":"Dell Inc.","model":"Latitude 3120","keys":["0A33"],"count":3,"catalogKey":"dell:0A33:win11"}])");
}

TEST(DriverPacks, LinksAreEncodedOnlyWhereNeeded) {
  // Valid escapes and reserved characters stay as they are. A percent sign without two hex digits
  // after it becomes %25, so "100%/" gives "100%25/" and a trailing "%2" gives "%252". Bytes
  // outside ASCII are escaped one by one, so the two bytes of the é become %C3%A9.
  const struct {
    const char *in, *want;
  } cases[] = {
      {"https://downloads.dell.com/FOLDER04904615M/1/3030 AIO-win10-A04-6G0WM.CAB",
       "https://downloads.dell.com/FOLDER04904615M/1/3030%20AIO-win10-A04-6G0WM.CAB"},
      {"https://h.example/a%20b?x=1&y=[2]#f", "https://h.example/a%20b?x=1&y=[2]#f"},
      {"https://h.example/100%/\"q\"<>\\^`{|}", "https://h.example/100%25/%22q%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {"https://h.example/caf\xC3\xA9\t%2", "https://h.example/caf%C3%A9%09%252"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::EncodeLink(c.in), c.want) << c.in;
    // Encoding the result again must change nothing, since a link may already be encoded: the % of
    // a %25 written the first time is not escaped once more.
    EXPECT_EQ(core::EncodeLink(core::EncodeLink(c.in)), c.want) << c.in;
  }
}
