// Images and ISOs over HTTP: streamed ISO uploads, edits, scans, imports, the default image and
// guarded deletes, with their audit entries and events.
#include <sys/time.h>

#include <filesystem>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "api/routes/mgmt_http.h"
#include "api/routes/server_fixture.h"
#include "platform/files.h"
#include "platform/process.h"
#include "testing/temp_dir.h"

using namespace olvenk;
using namespace olvenk::testing;
namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

// The constructor starts the server, so base, boot and app are ready as soon as a test declares
// the lab.
struct ImageLab : ServerFixture {
  ImageLab() { start(); }
  std::string url(const std::string& rel) const { return base + rel; }
  std::string isoDir() const { return boot.ContentDir + "/isos"; }

  // A small real ISO 9660 image made by genisoimage.
  std::string makeISO(const std::string& name) {
    // Both the folder and the kernel text take the image's name, so two images made in one test
    // neither share a tree nor have equal content.
    const std::string tree = dir / ("tree-" + name);
    fs::create_directories(tree + "/casper");
    WriteText(tree + "/casper/vmlinuz", "kernel for " + name);
    const std::string out = dir / name;
    auto r = platform::RunProcess({"genisoimage", "-quiet", "-J", "-o", out, tree});
    // The message comes from the program's error output when it ran and returned non-zero, and
    // from the run error when it could not be run. The check does not stop the test, so the path
    // is returned either way.
    EXPECT_TRUE(r && r->exitCode == 0) << (r ? r->err : r.error().Message());
    return out;
  }

  // Put comes first because it gives the image its ID. Dir is then set to that ID in the local
  // copy and, through Update, in the stored record. The status must be a text that ImageStatus
  // knows.
  model::Image putImage(const std::string& name, bool isDefault, const std::string& status = "ready") {
    model::Image im;
    im.Name = name;
    im.Status = model::FromText<model::ImageStatus>(status).value();
    im.Default = isDefault;
    EXPECT_TRUE(app->Images->Put(im));
    im.Dir = im.ID;
    (void)app->Images->Update(im.ID, [&](model::Image& x) -> Status {
      x.Dir = im.ID;
      return {};
    });
    return im;
  }
};

}  // namespace

TEST(ImageRoutes, ISOUploadStreamsToTheLibrary) {
  ImageLab f;
  EventLog events(*f.app->Events);
  const std::string iso = f.makeISO("ubuntu-live.iso");
  const std::string bytes = ReadText(iso);

  // The file is ubuntu-live.iso on disk but "Ubuntu Live.ISO" in the form, so the names checked
  // below can only come from the form. The "note" field is sent before the file, so the server has
  // to pass over a field it does not use.
  auto r = CurlUpload(f.url("/api/isos"), {{"note", "ignored"}}, iso, "Ubuntu Live.ISO", f.dir / "reply.json");
  ASSERT_EQ(r.status, 200) << r.body << r.error;
  auto rec = JSONOf(r).as_object();
  EXPECT_EQ(rec.at("fileName"), json::value("Ubuntu Live.ISO"));
  // The display name is the file name without its extension, and the extension is recognised in
  // capitals too.
  EXPECT_EQ(rec.at("name"), json::value("Ubuntu Live"));
  EXPECT_EQ(rec.at("size"), json::value(static_cast<std::int64_t>(bytes.size())));
  EXPECT_EQ(rec.at("kind"), json::value("linux"));
  EXPECT_EQ(rec.at("showInMenu"), json::value(true));
  EXPECT_EQ(ReadText(f.isoDir() + "/Ubuntu Live.ISO"), bytes);
  EXPECT_FALSE(fs::exists(f.isoDir() + "/Ubuntu Live.ISO.uploading"));
  std::string id(rec.at("id").as_string());
  auto audit = AuditOf(*f.app, "upload ISO");
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0].Target, "Ubuntu Live.ISO");
  EXPECT_EQ(audit[0].Actor, "127.0.0.1");
  // The whole list is compared, so one upload must publish exactly one event.
  EXPECT_EQ(events.Drain(), std::vector<std::string>{"iso:" + id});

  // An empty contentType selects the multipart helper; otherwise body is sent raw under the given
  // type. The name is the label in failure messages and also selects the file name: "not an ISO"
  // uploads tool.img, and the other multipart case repeats the stored name.
  struct Case {
    std::string name, contentType, body, error;
  } refusals[] = {
      {"the same name again", "", "", "Ubuntu Live.ISO is already in the ISO library"},
      {"not an ISO", "", "", "Only .iso files can be added to the ISO library"},
      {"not a form", "application/octet-stream", "raw", "Send the file as a multipart form upload"},
      {"no file", "multipart/form-data; boundary=b",
       "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--b--\r\n", "No file was attached"},
  };
  for (const auto& c : refusals) {
    HttpReply res;
    if (c.contentType.empty()) {
      res = PostMultipart(f.url("/api/isos"), {}, c.name == "not an ISO" ? "tool.img" : "Ubuntu Live.ISO", "data");
    } else {
      res = Http({"POST", f.url("/api/isos"), {"X-OLVENK: 1", "Content-Type: " + c.contentType}, c.body, 30000});
    }
    EXPECT_EQ(res.status, 400) << c.name;
    EXPECT_EQ(ErrorOf(res), c.error) << c.name;
  }
  // The repeated upload carried "data" as its content, so equal bytes here prove that a refused
  // upload does not overwrite the stored file. The refusals must also leave no record, audit entry
  // or partial file behind.
  EXPECT_EQ(ReadText(f.isoDir() + "/Ubuntu Live.ISO"), bytes);
  EXPECT_EQ(f.app->ISOs->Count(), 1u);
  EXPECT_EQ(AuditOf(*f.app, "upload ISO").size(), 1u);
  for (const auto& e : fs::directory_iterator(f.isoDir())) EXPECT_FALSE(e.path().string().ends_with(".uploading"));
}

TEST(ImageRoutes, ISOEditsScanImportAndDelete) {
  ImageLab f;
  EventLog events(*f.app->Events);
  // Copied into the folder by hand a while ago, and one still being written.
  fs::create_directories(f.isoDir());
  fs::copy_file(f.makeISO("rescue.iso"), f.isoDir() + "/rescue.iso");
  // The scan leaves out files changed very recently. Copying gives the file a new time, so it is
  // set back five minutes; fresh.iso keeps its current time and is passed over, which leaves one
  // entry in the list.
  fs::last_write_time(f.isoDir() + "/rescue.iso", fs::file_time_type::clock::now() - std::chrono::minutes(5));
  WriteText(f.isoDir() + "/fresh.iso", "still copying");

  auto scanned = Post(f.url("/api/isos/scan"));
  ASSERT_EQ(scanned.status, 200) << scanned.body;
  auto list = JSONOf(scanned).as_array();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].at("fileName"), json::value("rescue.iso"));
  std::string id(list[0].at("id").as_string());
  // Kept as the scan found it, to show below that the unknown kind "bogus" changes nothing.
  const json::value kind = list[0].at("kind");
  EXPECT_EQ(JSONOf(Get(f.url("/api/isos"))).as_array().size(), 1u);

  // Name trimmed; a kind outside the four is ignored; showInMenu always copied.
  auto r = PutJSON(f.url("/api/isos/" + id), R"({"name":"  Rescue disk ","kind":"bogus"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(JSONOf(r).at("name"), json::value("Rescue disk"));
  EXPECT_EQ(JSONOf(r).at("kind"), kind);
  // The body had no showInMenu, and that counts as false. A caller that wants the ISO to stay in
  // the menu must send the member with every edit.
  EXPECT_EQ(JSONOf(r).at("showInMenu"), json::value(false));
  // A name made of blanks is empty after trimming and leaves the old name, while the other members
  // of the same request still take effect.
  r = PutJSON(f.url("/api/isos/" + id), R"({"name":"   ","kind":"utility","showInMenu":true})");
  EXPECT_EQ(JSONOf(r).at("name"), json::value("Rescue disk"));
  EXPECT_EQ(JSONOf(r).at("kind"), json::value("utility"));
  EXPECT_EQ(JSONOf(r).at("showInMenu"), json::value(true));
  EXPECT_EQ(PutJSON(f.url("/api/isos/nosuchiso"), R"({"name":"x"})").status, 404);
  auto bad = PutJSON(f.url("/api/isos/" + id), R"({"showInMenu":"yes"})");
  EXPECT_EQ(bad.status, 400);
  // Only the start of the message is compared, because the rest depends on the parse error.
  EXPECT_TRUE(ErrorOf(bad).starts_with("The request was not valid JSON: ")) << bad.body;

  // Import: the name member in any letter case, or the ISO's name without a body.
  auto im = Http({"POST", f.url("/api/isos/" + id + "/import"), {"X-OLVENK: 1"}, R"({"NAME":"  Win Eleven "})", 30000});
  ASSERT_EQ(im.status, 200) << im.body;
  auto image = JSONOf(im).as_object();
  EXPECT_EQ(image.at("name"), json::value("Win Eleven"));
  EXPECT_EQ(image.at("status"), json::value("importing"));
  EXPECT_EQ(image.at("sourceIso"), json::value("rescue.iso"));
  std::string imageID(image.at("id").as_string());
  // The reply arrives while the image is still "importing". The work itself is a job that points
  // to the image through Ref.
  EXPECT_TRUE(f.app->Jobs->First([&](const model::Job& j) { return j.Type == "iso-import" && j.Ref == imageID; }));
  auto plain = Post(f.url("/api/isos/" + id + "/import"));
  ASSERT_EQ(plain.status, 200);
  EXPECT_EQ(JSONOf(plain).at("name"), json::value("Rescue disk"));
  EXPECT_EQ(Post(f.url("/api/isos/nosuchiso/import")).status, 404);
  auto imports = AuditOf(*f.app, "import Windows image");
  ASSERT_EQ(imports.size(), 2u);
  // AuditOf sorts by time, so the named import comes first. Imports are recorded under the image's
  // name, whereas deletes are recorded under the ID.
  EXPECT_EQ(imports[0].Target, "Win Eleven");

  auto gone = Delete(f.url("/api/isos/" + id));
  EXPECT_EQ(gone.status, 200);
  EXPECT_EQ(gone.body, "{\"deleted\":true}\n");
  EXPECT_FALSE(fs::exists(f.isoDir() + "/rescue.iso"));
  EXPECT_EQ(f.app->Images->Count(), 2u);  // images made from it stay
  // The second delete finds nothing and must not add an audit entry, so one is expected below.
  auto missing = Delete(f.url("/api/isos/" + id));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(ErrorOf(missing), "Not found");
  ASSERT_EQ(AuditOf(*f.app, "delete ISO").size(), 1u);
  EXPECT_EQ(AuditOf(*f.app, "delete ISO")[0].Target, id);

  auto seen = events.Drain();
  // One event of each kind is enough here; unlike in the upload test, their number and order are
  // left open.
  for (const char* want : {"iso:", "image:"}) {
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [&](const std::string& e) { return e.starts_with(want); }))
        << want;
  }
}

TEST(ImageRoutes, DefaultImageRenameAndGuardedDelete) {
  ImageLab f;
  auto first = f.putImage("Windows 11", true);
  auto second = f.putImage("Windows 10", false);
  model::Build b;
  b.Name = "Office PCs";
  // This reference is what makes the first delete of the second image fail, until the build itself
  // is deleted.
  b.ImageID = second.ID;
  EXPECT_TRUE(f.app->Builds->Put(b));

  ASSERT_EQ(JSONOf(Get(f.url("/api/images"))).as_array().size(), 2u);
  // An unknown image leaves the default where it is.
  EXPECT_EQ(PutJSON(f.url("/api/images/nosuchimage"), R"({"default":true})").status, 404);
  EXPECT_TRUE(f.app->Images->Get(first.ID)->Default);

  auto r = PutJSON(f.url("/api/images/" + second.ID), R"({"name":" Win 10 LTSC ","default":true})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(JSONOf(r).at("name"), json::value("Win 10 LTSC"));
  EXPECT_EQ(JSONOf(r).at("default"), json::value(true));
  // Making the second image the default takes the flag away from the first in the same request.
  EXPECT_FALSE(f.app->Images->Get(first.ID)->Default);
  // default false does not take it away.
  r = PutJSON(f.url("/api/images/" + second.ID), R"({"default":false})");
  EXPECT_EQ(JSONOf(r).at("default"), json::value(true));
  EXPECT_EQ(JSONOf(r).at("name"), json::value("Win 10 LTSC"));

  auto refused = Delete(f.url("/api/images/" + second.ID));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(ErrorOf(refused), "Build \"Office PCs\" uses this image. Choose another image for it first.");
  (void)f.app->Builds->Delete(b.ID);
  // The folder has the image's ID as its name, as putImage set in Dir. The nested folder shows
  // that the whole tree is removed.
  fs::create_directories(f.boot.ContentDir + "/images/" + second.ID + "/sources");
  auto deleted = Delete(f.url("/api/images/" + second.ID));
  ASSERT_EQ(deleted.status, 200);
  EXPECT_FALSE(fs::exists(f.boot.ContentDir + "/images/" + second.ID));
  EXPECT_TRUE(f.app->Images->Get(first.ID)->Default);  // the default passed to the ready one left
  EXPECT_EQ(Delete(f.url("/api/images/" + second.ID)).status, 404);
  auto audit = AuditOf(*f.app, "delete image");
  // Three deletes were sent, but the refused one and the one that found nothing leave no entry.
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0].Target, second.ID);
}
