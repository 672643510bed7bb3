/*
 * Drives core::downloadWimboot against a local Python file server with one application and one
 * target path, first with a file that is too small, then a good one, a missing one, and finally
 * with internet access turned off. The steps must stay in this order, because the failed third
 * download is checked against the file the second one stored.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "core/app.h"
#include "core/boot/wimboot.h"
#include "testing/app_fixture.h"
#include "testing/child_process.h"

using namespace olvenk;
using olvenk::testing::AppFixture;
using olvenk::testing::ChildProcess;
using olvenk::testing::ReadText;
using olvenk::testing::TempDir;
using olvenk::testing::TestData;
using olvenk::testing::WaitForFile;
using olvenk::testing::WriteText;
namespace fs = std::filesystem;

TEST(Wimboot, DownloadsThroughATemporaryFileAndRefusesTinyFiles) {
  TempDir web;
  const std::string release = web / "ipxe/wimboot/releases/latest/download/wimboot";
  // The server reports its port through a file, so the base address can only be built once
  // WaitForFile has returned.
  ChildProcess server({"python3", TestData("core/file_server.py"), web / "port", web.path()});
  std::string base = "http://127.0.0.1:" + WaitForFile(web / "port");

  AppFixture f;
  core::OpenOptions o;
  o.outbound.wimbootBase = base;
  ASSERT_TRUE(f.open(o));
  const std::string target = f.boot.ContentDir + "/boot/wimboot";

  WriteText(release, std::string(5000, 'w'));
  auto small = core::downloadWimboot(*f.app, "");
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error().Message(),
            "wimboot download failed: downloaded wimboot is too small. Upload it under Settings \xE2\x86\x92 Network "
            "boot instead");
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(target + ".download"));

  WriteText(release, std::string(300000, 'W'));
  ASSERT_TRUE(core::downloadWimboot(*f.app, ""));
  EXPECT_EQ(fs::file_size(target), 300000u);

  fs::remove(release);
  auto missing = core::downloadWimboot(*f.app, "");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Message().starts_with("wimboot download failed: ")) << missing.error().Message();
  EXPECT_EQ(fs::file_size(target), 300000u);  // the old file stays

  // The release is already gone here, so the different message shows that the setting is checked
  // before a download is tried.
  f.app->UpdateSettings([](model::Settings& s) { s.Internet = false; });
  EXPECT_EQ(core::downloadWimboot(*f.app, "").error().Message(),
            "Internet access is turned off in Settings \xE2\x86\x92 Updates");
}
