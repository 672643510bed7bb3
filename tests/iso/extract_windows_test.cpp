/*
 * Runs ExtractWindows on prepared and freshly built images and compares the files in the
 * destination folder with an expected map of relative lower-case path to content. The maps are
 * read from the unpacked media tree or written out in the test. The cases go from copying with the
 * built-in UDF reader, over images that need the 7z fallback, to failures of both and a stop on
 * request. Two tests repeat their work for the roots that Destinations offers, and the last one
 * calls NormalizeCase directly on a folder tree.
 */
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "iso/detail/external.h"
#include "iso/extract_windows.h"
#include "iso/media.h"
#include "iso/messages.h"
#include "iso/udf/image_builder.h"

using namespace olvenk;
using olvenk::testing::Digest;
using olvenk::testing::FilesBelow;
using olvenk::testing::Media;
using olvenk::testing::ReadText;
using olvenk::testing::TempDir;
using olvenk::testing::WriteText;
namespace fs = std::filesystem;

namespace {

// Each path serves twice: as the place to read below the media's tree folder and as the place
// expected below the destination. The first two entries are also what the cancellation test
// expects to find copied.
const char* kAllEight[] = {"bootmgr",
                           "bootmgr.efi",
                           "boot/bcd",
                           "boot/boot.sdi",
                           "efi/microsoft/boot/bcd",
                           "efi/boot/bootx64.efi",
                           "sources/boot.wim",
                           "sources/install.wim"};

// What dest must hold: the listed files of the source tree, nothing else.
std::map<std::string, std::string> expected(std::initializer_list<const char*> paths) {
  std::map<std::string, std::string> out;
  for (const char* p : paths) out[p] = ReadText(Media("tree/") + p);
  return out;
}

std::map<std::string, std::string> expectedAll() {
  std::map<std::string, std::string> out;
  for (const char* p : kAllEight) out[p] = ReadText(Media("tree/") + p);
  return out;
}

// Destination folders on the media's own file system, where the kernel copies the files,
// and on another one (/dev/shm), where they pass through memory.
class Destinations {
 public:
  // Leaves one root when /dev/shm is absent, lies on the media's own device or refuses a new
  // folder. A test that needs both roots must check the count itself.
  Destinations() {
    roots_.push_back(same_.path());
    struct stat a, b;
    char tmpl[] = "/dev/shm/olvenk-test-XXXXXX";
    // mkdtemp comes last, so no folder is made unless the devices differ. It writes the final name
    // into tmpl, which therefore has to be a writable array.
    if (::stat(Media("windows.iso").c_str(), &a) == 0 && ::stat("/dev/shm", &b) == 0 && a.st_dev != b.st_dev &&
        ::mkdtemp(tmpl)) {
      other_ = tmpl;
      roots_.push_back(other_);
    }
  }
  ~Destinations() {
    std::error_code ec;
    // The error code overload keeps a failed removal from throwing out of the destructor.
    if (!other_.empty()) fs::remove_all(other_, ec);
  }
  const std::vector<std::string>& roots() const { return roots_; }

 private:
  TempDir same_;
  // Empty when there is no second root, which tells the destructor that it has nothing to remove.
  std::string other_;
  std::vector<std::string> roots_;
};

}  // namespace

TEST(ExtractWindows, CopiesBootFilesAndInstallImageWithProgress) {
  Destinations roots;
  // Without this check a machine with a single file system would pass with only one of the two
  // ways of copying tested.
  ASSERT_EQ(roots.roots().size(), 2u) << "no second file system at /dev/shm";
  for (const std::string& root : roots.roots()) {
    std::string dest = root + "/images/abc";                  // created on the way
    WriteText(dest + "/boot/bcd", std::string(100000, 'x'));  // overwritten, not appended to
    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    auto install = iso::ExtractWindows(Media("windows.iso"), dest, [&](std::int64_t copied, std::int64_t total) {
      calls.emplace_back(copied, total);
    });
    ASSERT_TRUE(install) << install.error().Message();
    EXPECT_EQ(*install, "sources/install.wim");
    auto want = expectedAll();
    EXPECT_EQ(Digest(FilesBelow(dest)), Digest(want));

    std::int64_t total = 0;
    // The total is summed from the expected files, so it must count just what is copied and not
    // everything on the medium.
    for (const auto& [p, content] : want) total += static_cast<std::int64_t>(content.size());
    ASSERT_FALSE(calls.empty());
    for (std::size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].second, total);
      if (i > 0) {
        // Strictly greater: a repeated call with an unchanged count fails, as does a count that
        // starts again for the next file.
        EXPECT_GT(calls[i].first, calls[i - 1].first);
      }
    }
    EXPECT_EQ(calls.back().first, total);
    // boot.sdi (3,000,000 bytes) fits one 4 MiB chunk; every other file is one chunk too.
    EXPECT_EQ(calls.size(), want.size());
  }
}

TEST(ExtractWindows, CopiesFilesRecordedInSeveralExtents) {
  using namespace olvenk::testing::udfimg;
  // install.wim: three extents out of order on disk, the last one longer than the file.
  ImageBuilder b;
  std::string parts[] = {std::string(5000, 'a'), std::string(2048, 'b'), std::string(3000, 'c')};
  // The blocks are added in the order third, first, second, so reading them in disk order would
  // give the wrong content.
  std::uint32_t third = b.Data(parts[2]), first = b.Data(parts[0]), second = b.Data(parts[1]);
  // The length is 5000 + 2048 + 1000 = 8048 bytes while the extents hold 10048, so the last 2000
  // bytes of the third must be left out. The first extent ends inside a 2048-byte sector, and the
  // second continues the file at byte 5000, not at the next sector boundary.
  std::uint32_t install =
      b.Entry({.infoLength = 5000 + 2048 + 1000, .extents = {{5000, first}, {2048, second}, {3000, third}}});
  std::uint32_t sources = b.Dir(
      {ImageBuilder::FID(0, Name8("INSTALL.WIM"), install), ImageBuilder::FID(0, Name8("boot.wim"), b.File("boot"))});
  std::uint32_t bootDir = b.Dir({ImageBuilder::FID(0, Name8("boot.sdi"), b.File("sdi"))});
  std::uint32_t root = b.Dir({ImageBuilder::FID(kDirectory, Name8("Boot"), bootDir),
                              ImageBuilder::FID(kDirectory, Name8("sources"), sources)});
  TempDir dir;
  WriteText(dir / "built.iso", b.Image(root));
  std::map<std::string, std::string> want = {{"boot/boot.sdi", "sdi"},
                                             {"sources/boot.wim", "boot"},
                                             {"sources/install.wim", parts[0] + parts[1] + parts[2].substr(0, 1000)}};
  Destinations roots;
  for (const std::string& root : roots.roots()) {
    std::string dest = root + "/x";
    std::int64_t last = 0, total = 0;
    auto install =
        iso::ExtractWindows(dir / "built.iso", dest, [&](std::int64_t c, std::int64_t t) { last = c, total = t; });
    ASSERT_TRUE(install) << install.error().Message();
    EXPECT_EQ(Digest(FilesBelow(dest)), Digest(want)) << root;
    // 8048 bytes of install.wim, 4 of "boot" and 3 of "sdi" make 8055.
    EXPECT_EQ(last, 8055);
    EXPECT_EQ(total, 8055);
  }
}

TEST(ExtractWindows, ChoosesAndRequiresTheRightFiles) {
  struct Case {
    const char* iso;
    std::map<std::string, std::string> files;
  };
  auto both = expectedAll();
  // minimal.iso yields neither the bootmgr files nor the efi folder, yet extraction succeeds:
  // those files are optional, and they are simply absent from the result.
  const Case cases[] = {
      {"both.iso", both},  // install.wim wins over install.esd, which is not copied
      {"minimal.iso", expected({"boot/bcd", "boot/boot.sdi", "sources/boot.wim", "sources/install.wim"})},
  };
  for (const Case& c : cases) {
    TempDir dest;
    auto install = iso::ExtractWindows(Media(c.iso), dest.path());
    ASSERT_TRUE(install) << c.iso << ": " << install.error().Message();
    EXPECT_EQ(*install, "sources/install.wim") << c.iso;
    EXPECT_EQ(Digest(FilesBelow(dest.path())), Digest(c.files)) << c.iso;
  }
}

TEST(ExtractWindows, FallsBackTo7zWithLowerCaseNames) {
  // plain.iso has no UDF file system and upper-case ISO 9660 names; nosdi.iso lacks a
  // required boot file, which the fallback does not require. The ISO's name reaches 7z as
  // one argument, whatever it holds.
  TempDir dir;
  std::string odd = dir / "-it's a \"win\" iso; $(true).iso";
  // The content is that of plain.iso, so the same eight files are expected and only the name can
  // make a difference.
  fs::copy_file(Media("plain.iso"), odd);
  struct Case {
    std::string iso;
    std::map<std::string, std::string> files;
  };
  auto noSdi = expectedAll();
  noSdi.erase("boot/boot.sdi");
  const Case cases[] = {{Media("plain.iso"), expectedAll()}, {odd, expectedAll()}, {Media("nosdi.iso"), noSdi}};
  for (const Case& c : cases) {
    TempDir dest;
    auto install = iso::ExtractWindows(c.iso, dest.path());
    ASSERT_TRUE(install) << c.iso << ": " << install.error().Message();
    EXPECT_EQ(*install, "sources/install.wim");
    EXPECT_EQ(Digest(FilesBelow(dest.path())), Digest(c.files)) << c.iso;
  }
}

TEST(ExtractWindows, ReportsBothFailures) {
  struct Case {
    const char* iso;
    std::string builtin;
    std::string fallback;
  };
  // The first two images fail in both readers for want of an install image. For vat.img neither
  // can open the file system, and the message carries 7z's exit status and error text.
  const Case cases[] = {
      {"bootonly.iso", iso::msg::kNoInstallImage, iso::msg::kInstallNotFound},
      {"linux.iso", iso::msg::kNoInstallImage, iso::msg::kInstallNotFound},
      {"vat.img", "UDF metadata partitions are not supported by the built-in reader",
       "7z extract: exit status 2: Cannot open the file as archive"},
  };
  for (const Case& c : cases) {
    TempDir dest;
    auto r = iso::ExtractWindows(Media(c.iso), dest.path());
    ASSERT_FALSE(r) << c.iso;
    EXPECT_EQ(r.error().Message(), "could not read the ISO (" + c.builtin + "); fallback also failed: " + c.fallback);
  }
  // The Windows PE medium's boot files were copied by the fallback and stay.
  TempDir dest;
  ASSERT_FALSE(iso::ExtractWindows(Media("bootonly.iso"), dest.path()));
  EXPECT_TRUE(fs::exists(dest / "sources/boot.wim"));
}

TEST(ExtractWindows, MissingToolAndRequiredFileErrors) {
  TempDir empty;
  const char* path = std::getenv("PATH");
  // Copied into a string because setenv may invalidate the pointer that getenv returned.
  std::string saved = path ? path : "";
  ::setenv("PATH", empty.path().c_str(), 1);
  TempDir dest;
  auto r = iso::ExtractWindows(Media("nosdi.iso"), dest.path());
  ::setenv("PATH", saved.c_str(), 1);
  // PATH is restored before the first ASSERT, which returns from the test when it fails and would
  // leave later tests without their tools.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().SysErrno(), ENOENT);
  // Compares only the start, so the system's wording after the name of the tool is left open.
  EXPECT_TRUE(r.error().Message().starts_with(
      "could not read the ISO (boot/boot.sdi: file does not exist); fallback also failed: 7z extract: exec 7z"))
      << r.error().Message();
}

TEST(ExtractWindows, StopsOnRequestWithoutFallback) {
  TempDir dest;
  std::stop_source stop;
  int calls = 0;
  auto r = iso::ExtractWindows(
      Media("windows.iso"), dest.path(),
      [&](std::int64_t, std::int64_t) {
        // The stop is requested from inside the second progress call. These files take one chunk
        // each, so that call belongs to bootmgr.efi, and a count that stays at 2 shows that no
        // third file was reported.
        if (++calls == 2) stop.request_stop();
      },
      stop.get_token());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), iso::msg::kCancelled);
  EXPECT_EQ(r.error().SysErrno(), ECANCELED);
  EXPECT_EQ(calls, 2);
  // bootmgr and bootmgr.efi were copied; 7z did not run to copy the rest.
  EXPECT_EQ(Digest(FilesBelow(dest.path())), Digest(expected({"bootmgr", "bootmgr.efi"})));
}

TEST(NormalizeCase, LowerCasesMembersBeforeFoldersAndDropsLinks) {
  TempDir dir;
  WriteText(dir / "SOURCES/INSTALL.WIM", "wim");
  // Four names change here. If EFI were renamed first, a path already gathered as
  // EFI/Microsoft/BOOT/BCD would no longer exist, hence members before their folders.
  WriteText(dir / "EFI/Microsoft/BOOT/BCD", "bcd");
  WriteText(dir / "bootmgr", "mgr");
  // One link leads to a file and one to a folder, both outside the tree. They must be removed as
  // links, without being followed to their targets.
  fs::create_symlink("/etc/passwd", dir / "SOURCES/BOOT.WIM");
  fs::create_directory_symlink("/etc", dir / "EFI/BOOT");
  iso::detail::NormalizeCase(dir.path());
  std::map<std::string, std::string> want = {
      {"sources/install.wim", "wim"}, {"efi/microsoft/boot/bcd", "bcd"}, {"bootmgr", "mgr"}};
  EXPECT_EQ(Digest(FilesBelow(dir.path())), Digest(want));
  // symlink_status looks at the link itself, so a link left behind is noticed even where its
  // target does not exist.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "sources/boot.wim")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "efi/boot")));
}
