/*
 * Takes backups of a running app, lists and prunes them, and restores them into other folders. The
 * archives are checked from outside with Python's zipfile, and the odd or oversized ones are built
 * with it too. A ManualClock sets the time that goes into an archive's name, so names can be
 * compared exactly and two backups can fall in the same second. The last test is about cleaning
 * file names alone.
 */
#include <filesystem>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/app.h"
#include "core/library/app_updates.h"
#include "core/system/backup.h"
#include "platform/process.h"
#include "testing/app_fixture.h"

using namespace olvenk;
using olvenk::testing::AppFixture;
using olvenk::testing::ReadText;
using olvenk::testing::TempDir;
using olvenk::testing::WriteText;
namespace fs = std::filesystem;

namespace {

// Lists an archive with Python's zipfile: "name compress_type" per line.
std::string listZip(const std::string& path) {
  // A Python that can't be started gives "", and the exit code is not looked at, so either failure
  // shows up in the caller's comparison. infolist() keeps the archive's order, so the expected
  // text fixes the order of entries too.
  auto r = platform::RunProcess(
      {"python3", "-c",
       "import sys,zipfile\nfor i in zipfile.ZipFile(sys.argv[1]).infolist(): print(i.filename, i.compress_type)",
       path});
  return r ? r->out : "";
}

// Returns void because ASSERT_TRUE can't be used in a function with a result. A failure ends only
// this helper, and the calling test runs on.
void python(const std::string& code, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"python3", "-c", code};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = platform::RunProcess(argv);
  ASSERT_TRUE(r && r->exitCode == 0) << (r ? r->err : r.error().Message());
}

}  // namespace

TEST(Backup, HoldsRecordFilesAndKeyOnly) {
  platform::ManualClock clock(Time::FromCivil(2026, 12, 15, 9, 30, 5, 0, 3600));
  AppFixture f;
  ASSERT_TRUE(f.open({&clock}));
  model::Client c;
  c.Name = "Acme";
  c.ProductKey = f.app->Secrets.Seal("ABCDE-12345");
  EXPECT_TRUE(f.app->Clients->Put(c));
  // Four decoys around the record files: a .bak, a .tmp, a JSON file one folder down and a log.
  // The listing below must hold none of them.
  WriteText(f.data("db/clients.json.bak"), "[]");
  WriteText(f.data("db/stray.tmp"), "x");
  fs::create_directories(f.data("db/sub"));
  WriteText(f.data("db/sub/nested.json"), "[]");
  WriteText(f.data("logs/olvenk.log"), "log");

  auto name = core::Backup(*f.app);
  ASSERT_TRUE(name) << name.error().Message();
  EXPECT_EQ(*name, "olvenk-backup-20261215-093005.zip");
  std::string path = f.data("backups/" + *name);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // 0777 masks off the file type bits. Only the owner may read the archive, because it carries
  // secret.key beside the fields sealed with it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // zipfile's compress type 8 is Deflate.
  EXPECT_EQ(listZip(path), "db/clients.json 8\ndb/settings.json 8\nsecret.key 8\n");

  // Same second: the existing file is not overwritten.
  auto again = core::Backup(*f.app);
  ASSERT_FALSE(again);
  EXPECT_EQ(listZip(path), "db/clients.json 8\ndb/settings.json 8\nsecret.key 8\n");

  auto list = core::Backups(*f.app);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Name, *name);
  EXPECT_TRUE(core::BackupPath(*f.app, *name));
  for (const char* bad :
       {"../olvenk-backup-20261215-093005.zip", "x/olvenk-backup-1.zip", "backup-1.zip", "olvenk-backup-1.tar"}) {
    auto r = core::BackupPath(*f.app, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().Message(), "invalid backup name");
  }
  // A well-formed name is not enough: the file must exist as well.
  EXPECT_FALSE(core::BackupPath(*f.app, "olvenk-backup-19990101-000000.zip"));

  // Restore into a fresh data folder: the sealed field opens with the restored key.
  TempDir other;
  ASSERT_TRUE(core::RestoreBackup(path, other / "data"));
  AppFixture g;
  // Set before open(), so the second app starts from the restored records and key.
  g.boot.DataDir = other / "data";
  ASSERT_TRUE(g.open());
  auto restored = g.app->Clients->Get(c.ID);
  ASSERT_TRUE(restored);
  EXPECT_EQ(*g.app->Secrets.Open(restored->ProductKey), "ABCDE-12345");
}

TEST(Backup, KeepsTheNewestOnes) {
  platform::ManualClock clock(Time::FromCivil(2026, 12, 15, 9, 0, 0, 0, 0));
  AppFixture f;
  ASSERT_TRUE(f.open({&clock}));
  f.app->UpdateSettings([](model::Settings& s) { s.Backup.Keep = 3; });
  std::vector<std::string> names;
  for (int i = 0; i < 6; ++i) {
    auto n = core::Backup(*f.app);
    ASSERT_TRUE(n);
    names.push_back(*n);
    // Distinct modification times, oldest first.
    auto t = fs::file_time_type::clock::now() - std::chrono::minutes(10 - i);
    // i = 0 is dated 10 minutes back and i = 5 only 5, so order by time and order by name agree.
    fs::last_write_time(f.data("backups/" + *n), t);
    // Names count in whole seconds; without this step the next backup would be refused as a
    // duplicate.
    clock.Advance(std::chrono::seconds(1));
  }
  core::pruneBackups(*f.app);
  auto left = core::Backups(*f.app);
  ASSERT_EQ(left.size(), 3u);
  EXPECT_EQ(left[0].Name, names[5]);
  EXPECT_EQ(left[2].Name, names[3]);
}

TEST(Restore, HostileEntriesChangeNothingOutsideDb) {
  TempDir dir;
  std::string zip = dir / "evil.zip";
  python(R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED)
z.writestr("db/clients.json", '[{"id":"a","name":"ok"}]')
z.writestr("db/../../escaped.json", "[]")
z.writestr("db/sub/nested.json", "[]")
z.writestr("/etc/evil.json", "[]")
z.writestr("logs/olvenk.log", "x")
z.writestr("db/..json", "[]")
z.writestr("secret.key", "k" * 32)
)",
         {zip});
  std::string data = dir / "install/data";
  // Unwanted entries are skipped and don't fail the restore: db/clients.json and secret.key still
  // arrive.
  ASSERT_TRUE(core::RestoreBackup(zip, data));
  EXPECT_EQ(ReadText(data + "/db/clients.json"), R"([{"id":"a","name":"ok"}])");
  EXPECT_EQ(ReadText(data + "/secret.key"), std::string(32, 'k'));
  EXPECT_FALSE(fs::exists(dir / "escaped.json"));
  // From install/data, db/../../escaped.json would land here.
  EXPECT_FALSE(fs::exists(dir / "install/escaped.json"));
  EXPECT_FALSE(fs::exists(data + "/db/sub"));
  EXPECT_FALSE(fs::exists(data + "/logs"));
  EXPECT_FALSE(fs::exists(data + "/db/..json"));

  // An entry over 1 GiB is refused; the file it would replace stays as it was.
  std::string big = dir / "big.zip";
  // 1024 blocks of 1 MiB and one more byte make 1073741825 bytes, the smallest size over the
  // limit. One repeated character keeps the archive itself small.
  python(R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED, compresslevel=1)
with z.open("db/deployments.json", "w", force_zip64=True) as f:
    block = b"0" * (1 << 20)
    for _ in range(1024):
        f.write(block)
    f.write(b"0")
)",
         {big});
  WriteText(data + "/db/deployments.json", "[]");
  auto st = core::RestoreBackup(big, data);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Message().find("larger than"), std::string::npos);
  EXPECT_EQ(ReadText(data + "/db/deployments.json"), "[]");
  EXPECT_FALSE(fs::exists(data + "/db/deployments.json.restore"));

  EXPECT_FALSE(core::RestoreBackup(dir / "missing.zip", data));
}

TEST(SafeFile, Table) {
  EXPECT_EQ(core::safeFile("  Firefox Setup 120.0.exe "), "Firefox Setup 120.0.exe");
  // Each slash and the question mark become an underscore while dots stay, so the result is a
  // single file name with no folders in it.
  EXPECT_EQ(core::safeFile("../../x?.msi"), ".._.._x_.msi");
  EXPECT_EQ(core::safeFile(""), "installer.exe");
  EXPECT_EQ(core::safeFile("   "), "installer.exe");
}
