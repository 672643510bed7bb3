// The application library over HTTP: saving and its refusals, guarded deletes, version uploads
// and rings, checks, the starter catalog, and a 2 GiB installer streamed with flat memory.
#include <sys/statvfs.h>

#include <filesystem>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "api/routes/mgmt_http.h"
#include "api/routes/server_fixture.h"

using namespace olvenk;
using namespace olvenk::testing;
namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

struct AppLab : ServerFixture {
  AppLab() { start(); }
  std::string url(const std::string& rel) const { return base + rel; }
  std::string create(const std::string& body) {
    auto r = PostJSON(url("/api/apps"), body);
    EXPECT_EQ(r.status, 200) << r.body;
    return std::string(JSONOf(r).at("id").as_string());
  }
  HttpReply upload(const std::string& id, const std::string& version, const std::string& fileName,
                   const std::string& bytes, const std::string& publish = "", const std::string& notes = "") {
    return PostMultipart(url("/api/apps/" + id + "/versions"),
                         {{"version", version}, {"notes", notes}, {"publish", publish}}, fileName, bytes);
  }
};

std::vector<std::string> names(const json::array& apps) {
  std::vector<std::string> out;
  for (const auto& a : apps) out.emplace_back(a.at("name").as_string());
  return out;
}

}  // namespace

TEST(AppRoutes, SaveListGetAndGuardedDelete) {
  AppLab f;
  EventLog events(*f.app->Events);
  struct Case {
    std::string name, body, error;
  } refusals[] = {
      {"no name", R"({"name":"  "})", "Give the application a name"},
      {"installer type", R"({"name":"A","installerType":"dmg"})", "unknown installer type \"dmg\""},
      {"plain link", R"({"name":"A","source":{"type":"url","url":"http://example.com/a.exe"}})",
       "Update links must start with https://"},
      {"missing dependency", R"({"name":"A","dependencies":["nosuchapp"]})", "A dependency no longer exists"},
  };
  for (const auto& c : refusals) {
    auto r = PostJSON(f.url("/api/apps"), c.body);
    EXPECT_EQ(r.status, 400) << c.name;
    EXPECT_EQ(ErrorOf(r), c.error) << c.name;
  }
  EXPECT_TRUE(ErrorOf(PostJSON(f.url("/api/apps"), R"({"name":1})")).starts_with("The request was not valid JSON: "));

  std::string runtime = f.create(R"({"name":"zlib runtime","phase":1})");
  std::string viewer = f.create(R"({"id":"chosen","name":"Viewer","dependencies":[")" + runtime + R"("]})");
  std::string editor = f.create(R"({"name":"editor","versions":[{"id":"v","sha256":"ab"}],"productionId":"v"})");
  auto made = f.app->Apps->Get(editor);
  EXPECT_TRUE(made->Versions.empty());
  EXPECT_EQ(made->ProductionID, "");
  EXPECT_NE(viewer, "chosen");
  EXPECT_EQ(names(JSONOf(Get(f.url("/api/apps"))).as_array()),
            (std::vector<std::string>{"zlib runtime", "editor", "Viewer"}));
  auto created = AuditOf(*f.app, "create app");
  ASSERT_EQ(created.size(), 3u);
  EXPECT_EQ(created[1].Target, "Viewer");

  auto got = JSONOf(Get(f.url("/api/apps/" + runtime))).as_object();
  EXPECT_EQ(got.at("app").at("name"), json::value("zlib runtime"));
  EXPECT_TRUE(got.at("usedBy").is_null());
  EXPECT_EQ(Get(f.url("/api/apps/nosuchapp")).status, 404);

  auto self = PutJSON(f.url("/api/apps/" + viewer), R"({"name":"Viewer","dependencies":[")" + viewer + R"("]})");
  EXPECT_EQ(self.status, 400);
  EXPECT_EQ(ErrorOf(self), "An application cannot depend on itself");
  auto renamed =
      PutJSON(f.url("/api/apps/" + viewer), R"({"name":"Viewer Pro","dependencies":[")" + runtime + R"("]})");
  ASSERT_EQ(renamed.status, 200) << renamed.body;
  EXPECT_EQ(JSONOf(renamed).at("id"), json::value(viewer));
  EXPECT_EQ(AuditOf(*f.app, "update app").at(0).Target, "Viewer Pro");
  EXPECT_EQ(PutJSON(f.url("/api/apps/nosuchapp"), R"({"name":"X"})").status, 404);

  // Deleting: builds are named first, then dependent applications.
  model::Build b;
  b.Name = "Front desk";
  b.Apps = {runtime};
  EXPECT_TRUE(f.app->Builds->Put(b));
  EXPECT_EQ(JSONOf(Get(f.url("/api/apps/" + runtime))).at("usedBy"), (json::array{"Front desk"}));
  auto inBuild = Delete(f.url("/api/apps/" + runtime));
  EXPECT_EQ(inBuild.status, 409);
  EXPECT_EQ(ErrorOf(inBuild), "Build \"Front desk\" installs this application. Remove it from the build first.");
  (void)f.app->Builds->Delete(b.ID);
  auto needed = Delete(f.url("/api/apps/" + runtime));
  EXPECT_EQ(needed.status, 409);
  EXPECT_EQ(ErrorOf(needed), "Viewer Pro depends on this application");
  EXPECT_EQ(Delete(f.url("/api/apps/" + viewer)).body, "{\"deleted\":true}\n");
  EXPECT_EQ(Delete(f.url("/api/apps/" + viewer)).status, 404);
  EXPECT_EQ(AuditOf(*f.app, "delete app").at(0).Target, "Viewer Pro");
  auto seen = events.Drain();
  EXPECT_EQ(seen.back(), "app:" + viewer);
}

TEST(AppRoutes, VersionUploadsAndRings) {
  AppLab f;
  std::string id = f.create(R"({"name":"Reader","keepVersions":5})");

  auto v1 = f.upload(id, " 1.0 ", "reader-setup.MSI", "installer one", "", "first notes");
  ASSERT_EQ(v1.status, 200) << v1.body;
  auto first = JSONOf(v1).as_object();
  EXPECT_EQ(first.at("version"), json::value("1.0"));
  EXPECT_EQ(first.at("origin"), json::value("upload"));
  EXPECT_EQ(first.at("fileName"), json::value("reader-setup.MSI"));
  EXPECT_EQ(first.at("size"), json::value(13));
  EXPECT_FALSE(first.contains("notes") && !first.at("notes").as_string().empty());
  std::string v1id(first.at("id").as_string());
  auto stored = f.app->Apps->Get(id).value();
  EXPECT_EQ(stored.ProductionID, v1id);
  EXPECT_EQ(stored.InstallerType, "msi");
  EXPECT_EQ(stored.Versions.at(0).Notes, "first notes");

  std::string v2id(JSONOf(f.upload(id, "2.0", "reader.msi", "installer two")).at("id").as_string());
  EXPECT_EQ(f.app->Apps->Get(id)->PilotID, v2id);
  auto dup = f.upload(id, "3.0", "reader.msi", "installer one");
  EXPECT_EQ(dup.status, 400);
  EXPECT_EQ(ErrorOf(dup), "This installer is already stored as version 1.0");
  std::string v3id(JSONOf(f.upload(id, "3.0", "reader.msi", "installer three", "true")).at("id").as_string());
  stored = f.app->Apps->Get(id).value();
  EXPECT_EQ(stored.ProductionID, v3id);
  EXPECT_EQ(stored.PilotID, v2id);
  auto uploads = AuditOf(*f.app, "upload app version");
  ASSERT_EQ(uploads.size(), 3u);
  EXPECT_EQ(uploads[0].Target, "Reader");
  EXPECT_EQ(uploads[0].Details, "1.0");

  // Promotion: the member name in any case, the ring text exactly.
  auto promote = [&](const std::string& vid, const std::string& body) {
    return Http({"POST", f.url("/api/apps/" + id + "/versions/" + vid + "/promote"), {"X-OLVENK: 1"}, body, 30000});
  };
  auto wrongRing = promote(v1id, R"({"ring":"Production"})");
  EXPECT_EQ(wrongRing.status, 400);
  EXPECT_EQ(ErrorOf(wrongRing), "ring must be production or pilot");
  auto pilot = promote(v1id, R"({"RING":"pilot"})");
  ASSERT_EQ(pilot.status, 200) << pilot.body;
  EXPECT_EQ(JSONOf(pilot).at("pilotId"), json::value(v1id));
  EXPECT_EQ(promote("nosuchversion", R"({"ring":"pilot"})").status, 404);
  EXPECT_EQ(Http({"POST",
                  f.url("/api/apps/nosuchapp/versions/" + v1id + "/promote"),
                  {"X-OLVENK: 1"},
                  R"({"ring":"pilot"})",
                  30000})
                .status,
            404);
  auto promoted = AuditOf(*f.app, "promote version to pilot");
  ASSERT_EQ(promoted.size(), 1u);
  EXPECT_EQ(promoted[0].Details, v1id);

  auto inProduction = Delete(f.url("/api/apps/" + id + "/versions/" + v3id));
  EXPECT_EQ(inProduction.status, 400);
  EXPECT_EQ(ErrorOf(inProduction), "This version is in production. Promote another version first.");
  auto removed = Delete(f.url("/api/apps/" + id + "/versions/" + v1id));
  ASSERT_EQ(removed.status, 200);
  EXPECT_EQ(JSONOf(removed).at("pilotId"), json::value(""));
  EXPECT_EQ(JSONOf(removed).at("versions").as_array().size(), 2u);
  EXPECT_EQ(Delete(f.url("/api/apps/" + id + "/versions/" + v1id)).status, 404);

  // Form refusals, and an unknown application.
  EXPECT_EQ(ErrorOf(PostJSON(f.url("/api/apps/" + id + "/versions"), "{}")),
            "Send the file as a multipart form upload");
  EXPECT_EQ(ErrorOf(f.upload(id, "4.0", "", "")), "No file was attached");
  auto unknown = f.upload("nosuchapp", "1", "a.exe", "bytes");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(ErrorOf(unknown), "Not found");
}

TEST(AppRoutes, ChecksAndStarterCatalog) {
  AppLab f;
  std::string manual = f.create(R"({"name":"Manual tool"})");
  std::string fed = f.create(R"({"name":"Browser","source":{"type":"winget","wingetId":"Example.Browser"}})");

  auto refused = Post(f.url("/api/apps/" + manual + "/check"));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(ErrorOf(refused), "This application is updated by uploading new versions");
  EXPECT_EQ(Post(f.url("/api/apps/nosuchapp/check")).status, 404);
  auto job = JSONOf(Post(f.url("/api/apps/" + fed + "/check"))).as_object();
  EXPECT_EQ(job.at("type"), json::value("app-check"));
  EXPECT_EQ(job.at("ref"), json::value(fed));
  EXPECT_EQ(job.at("title"), json::value("Check Browser for updates"));
  // A check already waiting is handed back instead of a second one.
  EXPECT_EQ(JSONOf(Post(f.url("/api/apps/" + fed + "/check"))).at("id"), job.at("id"));
  auto all = JSONOf(Post(f.url("/api/apps/check-all"))).as_object();
  EXPECT_EQ(all.at("type"), json::value("app-check-all"));
  EXPECT_EQ(all.at("title"), json::value("Check all applications for updates"));

  auto catalog = JSONOf(Get(f.url("/api/catalog/starter"))).as_array();
  ASSERT_EQ(catalog.size(), 17u);
  EXPECT_EQ(catalog[0].at("key"), json::value("vcredist"));
  EXPECT_EQ(catalog[0].at("enabled"), json::value(false));
  auto added = Post(f.url("/api/catalog/starter/vcredist"));
  ASSERT_EQ(added.status, 200) << added.body;
  EXPECT_EQ(JSONOf(added).at("source").at("wingetId"), json::value("Microsoft.VCRedist.2015+.x64"));
  EXPECT_EQ(AuditOf(*f.app, "add starter app").at(0).Target, "Visual C++ Redistributable 2015-2022 (x64)");
  EXPECT_EQ(JSONOf(Get(f.url("/api/catalog/starter"))).as_array()[0].at("enabled"), json::value(true));
  EXPECT_EQ(ErrorOf(Post(f.url("/api/catalog/starter/vcredist"))),
            "Visual C++ Redistributable 2015-2022 (x64) is already in your catalog");
  auto unknown = Post(f.url("/api/catalog/starter/nosuchkey"));
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(ErrorOf(unknown), "unknown starter application");
}

// The installer goes from the socket through the hash into the content store: the server's
// memory does not grow with it.
TEST(AppRoutes, TwoGigabyteInstallerStreamsWithFlatMemory) {
  AppLab f;
  struct statvfs vfs;
  constexpr std::uint64_t kSize = 2ull << 30;
  if (::statvfs(f.dir.path().c_str(), &vfs) == 0 && vfs.f_bavail * vfs.f_frsize < 3 * kSize) {
    GTEST_SKIP() << "not enough free disk space for the 2 GiB upload";
  }
  std::string id = f.create(R"({"name":"Big suite"})");
  const std::string installer = f.dir / "suite-setup.exe";
  MakeSparse(installer, kSize, "MZ big suite");

  ResetPeakRSS();
  const std::uint64_t before = PeakRSS();
  auto r = CurlUpload(f.url("/api/apps/" + id + "/versions"), {{"version", "24.1"}, {"notes", "streamed"}}, installer,
                      "suite-setup.exe", f.dir / "reply.json");
  const std::uint64_t grown = PeakRSS() - before;
  fs::remove(installer);
  ASSERT_EQ(r.status, 200) << r.body << r.error;
  auto v = JSONOf(r).as_object();
  EXPECT_EQ(v.at("size"), json::value(static_cast<std::int64_t>(kSize)));
  auto blob = f.app->Content.BlobPath(std::string(v.at("sha256").as_string()));
  ASSERT_TRUE(blob);
  EXPECT_EQ(fs::file_size(*blob), kSize);
  EXPECT_EQ(f.app->Apps->Get(id)->Versions.at(0).Notes, "streamed");
  EXPECT_LT(grown, 128ull << 20) << "peak memory grew by " << (grown >> 20) << " MiB";
}
