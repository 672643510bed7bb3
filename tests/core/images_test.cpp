/*
 * Follows an ISO from upload or folder scan through import into an image to deletion, and checks
 * that the records in ISOs, Images and Jobs agree with the files under the content folder.
 * ImportWindowsISO only creates the image record and queues a job. No workers are started here, so
 * the tests run that job themselves with runJob and then read the records again, since the copies
 * they hold do not change.
 */
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/app.h"
#include "core/images/images.h"
#include "platform/process.h"
#include "iso/media.h"
#include "testing/app_fixture.h"
#include "testing/child_process.h"

using namespace olvenk;
using olvenk::testing::AppFixture;
using olvenk::testing::ReadText;
using olvenk::testing::TempDir;
using olvenk::testing::TestData;
using olvenk::testing::WriteText;
namespace fs = std::filesystem;

namespace {

// Windows-like media made by genisoimage and wimlib-imagex (shared by the tests of this file).
const std::string& media() { return olvenk::testing::SmallMediaDir(); }

}  // namespace

TEST(ISOLibrary, UploadImportAndDelete) {
  AppFixture f;
  ASSERT_TRUE(f.open());
  StringReader notIso(std::string("x"));
  EXPECT_EQ(core::AddISO(*f.app, notIso, "setup.exe").error().Message(),
            "Only .iso files can be added to the ISO library");

  StringReader upload(ReadText(media() + "/windows.iso"));
  // The folder part with its backslash is cut off, so FileName is "Win 11 (23H2).iso", and Name
  // drops the extension as well.
  auto iso = core::AddISO(*f.app, upload, "..\\Win 11 (23H2).iso");
  ASSERT_TRUE(iso) << iso.error().Message();
  EXPECT_EQ(iso->FileName, "Win 11 (23H2).iso");
  EXPECT_EQ(iso->Name, "Win 11 (23H2)");
  EXPECT_EQ(iso->Kind, "windows");
  EXPECT_FALSE(iso->ShowInMenu);
  // The temporary name used during an upload must be gone once the ISO is registered.
  EXPECT_FALSE(fs::exists(f.boot.ContentDir + "/isos/Win 11 (23H2).iso.uploading"));
  StringReader again(std::string("y"));
  EXPECT_EQ(core::AddISO(*f.app, again, "Win 11 (23H2).iso").error().Message(),
            "Win 11 (23H2).iso is already in the ISO library");

  // With an empty name the import takes the one of the ISO, as the job title below shows.
  auto image = core::ImportWindowsISO(*f.app, iso->ID, "");
  ASSERT_TRUE(image);
  EXPECT_EQ(model::Text(image->Status), "importing");
  // The first image becomes the default without being asked.
  EXPECT_TRUE(image->Default);
  auto job = f.app->Jobs->First([&](const model::Job& j) { return j.Type == "iso-import" && j.Ref == image->ID; });
  ASSERT_TRUE(job);
  EXPECT_EQ(job->Title, "Import Win 11 (23H2)");
  f.app->JobsRunner().runJob(job->ID);
  auto done = *f.app->Jobs->Get(job->ID);
  EXPECT_EQ(model::Text(done.Status), "done") << done.Message;
  auto ready = *f.app->Images->Get(image->ID);
  EXPECT_EQ(model::Text(ready.Status), "ready") << ready.Error;
  EXPECT_EQ(ready.InstallFile, "sources/install.wim");
  EXPECT_GT(ready.InstallSize, 0);
  // The digest machines check their copy against, as sha256sum computes it.
  auto sum = platform::RunProcess({"sha256sum", f.boot.ContentDir + "/images/" + image->ID + "/sources/install.wim"});
  ASSERT_TRUE(sum && sum->exitCode == 0);
  // sha256sum prints the digest as 64 hex digits followed by the file name, so only the first 64
  // characters are compared.
  EXPECT_EQ(ready.InstallSHA256, sum->out.substr(0, 64));
  EXPECT_FALSE(ready.Editions.empty());
  EXPECT_TRUE(done.Message.starts_with("Imported ")) << done.Message;
  // The path is matched without regard to case, while a path that climbs out of the image folder
  // gives no file.
  EXPECT_TRUE(core::ImageFile(*f.app, ready, "Sources/Boot.WIM"));
  EXPECT_FALSE(core::ImageFile(*f.app, ready, "../../../etc/passwd"));
  EXPECT_EQ(core::BootImage(*f.app, "")->ID, image->ID);

  model::Build b;
  b.Name = "Office";
  b.ImageID = image->ID;
  EXPECT_TRUE(f.app->Builds->Put(b));
  // A build that refers to the image blocks the delete, and the message names that build. Once the
  // build is deleted, the same call succeeds.
  EXPECT_EQ(core::DeleteImage(*f.app, image->ID).error().Message(),
            "Build \"Office\" uses this image. Choose another image for it first.");
  (void)f.app->Builds->Delete(b.ID);
  ASSERT_TRUE(core::DeleteImage(*f.app, image->ID));
  EXPECT_FALSE(fs::exists(f.boot.ContentDir + "/images/" + image->ID));
  ASSERT_TRUE(core::DeleteISO(*f.app, iso->ID));
  EXPECT_FALSE(fs::exists(f.boot.ContentDir + "/isos/Win 11 (23H2).iso"));
}

TEST(ISOLibrary, AnISOWhoseFileStaysIsNotReportedDeleted) {
  AppFixture f;
  ASSERT_TRUE(f.open());
  // Registering takes a name and a size; no file is put in the folder, which the second half of
  // the test relies on.
  auto iso = core::registerISO(*f.app, "stuck.iso", 1);
  ASSERT_TRUE(iso);
  // Where the file cannot be removed (here a folder stands in its place), the delete fails and
  // the record stays, rather than coming back at the next scan.
  fs::create_directories(f.boot.ContentDir + "/isos/stuck.iso/inner");
  // The inner folder matters: an empty folder can be removed like a file, and the delete would
  // then succeed.
  EXPECT_FALSE(core::DeleteISO(*f.app, iso->ID));
  EXPECT_TRUE(f.app->ISOs->Get(iso->ID));
  // A file already gone is no obstacle.
  auto gone = core::registerISO(*f.app, "gone.iso", 1);
  ASSERT_TRUE(gone);
  EXPECT_TRUE(core::DeleteISO(*f.app, gone->ID));
  EXPECT_FALSE(f.app->ISOs->Get(gone->ID));
}

TEST(ISOLibrary, FailedImportMarksTheImage) {
  AppFixture f;
  ASSERT_TRUE(f.open());
  fs::copy_file(media() + "/linux.iso", f.boot.ContentDir + "/isos/tools.iso");
  auto iso = *core::registerISO(*f.app, "tools.iso", 1);
  EXPECT_NE(iso.Kind, "windows");
  // Importing media that is not Windows is accepted at this point and fails only when the job
  // runs.
  auto image = *core::ImportWindowsISO(*f.app, iso.ID, "Not Windows");
  auto job = *f.app->Jobs->First([](const model::Job& j) { return j.Type == "iso-import"; });
  f.app->JobsRunner().runJob(job.ID);
  EXPECT_EQ(model::Text(f.app->Jobs->Get(job.ID)->Status), "failed");
  auto failed = *f.app->Images->Get(image.ID);
  EXPECT_EQ(model::Text(failed.Status), "error");
  EXPECT_FALSE(failed.Error.empty());
  // A failed import keeps the image record with its error but leaves no folder behind.
  EXPECT_FALSE(fs::exists(f.boot.ContentDir + "/images/" + image.ID));
}

TEST(ISOLibrary, ScanRegistersSettledSafeFilesAndDropsMissingOnes) {
  AppFixture f;
  ASSERT_TRUE(f.open());
  const std::string dir = f.boot.ContentDir + "/isos";
  // Five minutes is old enough for the scan to take a file as settled. fresh.iso keeps the time of
  // its copying and is passed over as possibly still being written.
  auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
  // Each name but the first breaks one rule: too recent, a semicolon in the name, another
  // extension, an unfinished upload.
  for (const char* n : {"rescue.iso", "fresh.iso", "bad;name.iso", "notes.txt", "up.iso.uploading"}) {
    fs::copy_file(media() + "/linux.iso", dir + "/" + n);
    if (std::string(n) != "fresh.iso") fs::last_write_time(dir + "/" + n, old);
  }
  // A record without a file, which the scan has to drop. The one record left is then rescue.iso.
  model::ISO gone;
  gone.FileName = "gone.iso";
  EXPECT_TRUE(f.app->ISOs->Put(gone));
  ASSERT_TRUE(core::ScanISOFolder(*f.app));
  auto all = f.app->ISOs->All();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].FileName, "rescue.iso");
  // A scanned ISO that is not Windows media goes into the menu, unlike the Windows upload in the
  // first test.
  EXPECT_TRUE(all[0].ShowInMenu);
  ASSERT_TRUE(core::ScanISOFolder(*f.app));  // nothing twice
  EXPECT_EQ(f.app->ISOs->Count(), 1u);
}
