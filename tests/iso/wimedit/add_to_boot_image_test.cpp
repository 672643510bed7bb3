/*
 * Captures two small folder trees into a boot WIM, adds files to its boot image with
 * AddToBootImage and compares source and destination through a separate WIM tool, so the code
 * under test does not vouch for itself. The comparison runs from metadata over path listings to
 * extracted bytes. A table covers the choice of boot image, and a last test checks that a failed
 * or cancelled run leaves the destination folder as it was.
 */
#include <filesystem>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "iso/media.h"
#include "iso/wimedit/add_to_boot_image.h"
#include "platform/process.h"
#include "testing/temp_dir.h"
#include "testing/wim_peer.h"

using namespace olvenk;
using olvenk::testing::FilesBelow;
using olvenk::testing::ReadText;
using olvenk::testing::TempDir;
using olvenk::testing::WimDir;
using olvenk::testing::WimExtract;
using olvenk::testing::WimInfo;
using olvenk::testing::WimTool;
using olvenk::testing::WriteText;
namespace fs = std::filesystem;

namespace {

// The seed fixes the sequence, so the same n and seed give the same bytes in every run. The bytes
// hardly compress, which keeps the stored data close to its full size.
std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// A boot.wim laid out like Microsoft's: image 1 Windows PE, image 2 Windows Setup (the boot
// index), LZX-compressed. Setup's System32 is written in other letters and already holds a
// winpeshl.ini of its own, as some customised media do.
struct BootWIM {
  // Members are initialised in declaration order, and path, pe and setup are built from dir, so
  // dir has to come first.
  TempDir dir;
  std::string path = dir / "boot.wim";
  std::string pe = dir / "pe", setup = dir / "setup";
  BootWIM() {
    for (const auto& root : {pe, setup}) {
      const std::string sys = root + (root == setup ? "/Windows/system32" : "/Windows/System32");
      fs::create_directories(sys);
      // Seed 1 is used for both trees, so the two images hold an identical wpeinit.exe, whose data
      // a WIM can share between them.
      WriteText(sys + "/wpeinit.exe", randomBytes(200000, 1));
      WriteText(sys + "/startnet.cmd", "wpeinit\r\n");
    }
    WriteText(setup + "/Windows/system32/WinPEshl.ini", "[LaunchApps]\r\nsetup.exe\r\n");
    fs::create_directories(setup + "/sources");
    WriteText(setup + "/sources/setup.exe", randomBytes(50000, 2));
    // Capture creates the file with image 1 and append adds image 2, so this order fixes the
    // indices the tests use; --boot marks the appended image.
    WimTool({"capture", pe, path, "Microsoft Windows PE (x64)"});
    WimTool({"append", setup, path, "Microsoft Windows Setup (x64)", "--boot"});
  }
};

const std::string kIni = "[LaunchApps]\r\n%SYSTEMROOT%\\System32\\wpeinit.exe\r\n%SYSTEMROOT%\\System32\\agent.exe\r\n";

}  // namespace

TEST(AddToBootImage, BootImageGetsTheFilesAndEverythingElseStaysAsStored) {
  BootWIM wim;
  const std::string agent = randomBytes(1 << 20, 3), config = R"({"server":"http://10.0.0.1:8080"})";
  // The paths say System32 while image 2 has system32, so the lookup must ignore case. The first
  // entry meets the existing WinPEshl.ini the same way and replaces it.
  const wimedit::NewFile files[] = {{"Windows/System32/winpeshl.ini", kIni},
                                    {"Windows/System32/agent.exe", agent},
                                    {"Windows/System32/olvenk.json", config}};
  // Taken before the call, to show afterwards that the source was read but not changed.
  const std::string sourceBytes = ReadText(wim.path);
  auto before = WimInfo(wim.path);
  auto dirBefore = WimDir(wim.path, 2);
  const std::string dest = wim.dir / "out/boot-olvenk.wim";
  fs::create_directories(wim.dir / "out");

  auto image = wimedit::AddToBootImage(wim.path, dest, files);
  ASSERT_TRUE(image) << image.error().Message();
  EXPECT_EQ(*image, 2);
  EXPECT_EQ(ReadText(wim.path), sourceBytes);
  EXPECT_EQ(fs::directory_iterator(wim.dir / "out")->path().filename(), "boot-olvenk.wim");  // nothing left beside it

  // The whole file (GUID, boot index, compression) and image 1 as they were.
  auto after = WimInfo(dest);
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(after[1], before[1]);
  EXPECT_EQ(WimDir(dest, 1), WimDir(wim.path, 1));
  // Image 2: its own fields as they were, two more files, the replaced one under its new name.
  for (const char* key : {"Name", "Description", "Directory Count", "Creation Time", "WIMBoot compatible"}) {
    EXPECT_EQ(after[2][key], before[2][key]) << key;
  }
  // Three files go in, but winpeshl.ini takes the place of WinPEshl.ini, so the count grows by
  // two.
  EXPECT_EQ(std::stoi(after[2]["File Count"]), std::stoi(before[2]["File Count"]) + 2);
  auto dirAfter = WimDir(dest, 2);
  // The folder keeps its stored spelling, system32, while an added file takes the spelling it was
  // given.
  auto expected = dirBefore;
  expected.erase("/Windows/system32/WinPEshl.ini");
  for (const char* f : {"winpeshl.ini", "agent.exe", "olvenk.json"})
    expected.insert(std::string("/Windows/system32/") + f);
  EXPECT_EQ(dirAfter, expected);

  // Every byte, read back by wimlib's own extraction.
  TempDir got1, got2;
  WimExtract(dest, 1, got1.path());
  WimExtract(dest, 2, got2.path());
  EXPECT_EQ(FilesBelow(got1.path()), FilesBelow(wim.pe));
  auto want = FilesBelow(wim.setup);
  want.erase("Windows/system32/WinPEshl.ini");
  want["Windows/system32/winpeshl.ini"] = kIni;
  want["Windows/system32/agent.exe"] = agent;
  want["Windows/system32/olvenk.json"] = config;
  EXPECT_EQ(FilesBelow(got2.path()), want);
}

TEST(AddToBootImage, BootImageIndex) {
  struct Case {
    int count, bootIndex, want;
  };
  // A boot index from 1 to the image count is used as it is. Otherwise image 2 is chosen, or image
  // 1 when it is the sole one: 2 images with index 7 give 2, 1 image with index -1 gives 1.
  for (const Case& c : {Case{2, 2, 2}, Case{2, 1, 1}, Case{2, 0, 2}, Case{3, 0, 2}, Case{1, 0, 1}, Case{1, 1, 1},
                        Case{2, 7, 2}, Case{1, -1, 1}}) {
    EXPECT_EQ(wimedit::BootImageIndex(c.count, c.bootIndex), c.want)
        << c.count << " images, boot index " << c.bootIndex;
  }
}

TEST(AddToBootImage, FailuresLeaveTheOldCopyAndNothingBesideIt) {
  BootWIM wim;
  const std::string out = wim.dir / "out";
  fs::create_directories(out);
  const std::string dest = out + "/boot-olvenk.wim";
  const std::string notWim = wim.dir / "not.wim";
  // 4096 bytes are more than a WIM header needs, so the content is what makes this file
  // unacceptable, not its length.
  WriteText(notWim, std::string(4096, 'x'));
  std::stop_source stopped;
  // Stop is requested before the call, so the token is already set when the work begins and the
  // result does not depend on timing.
  stopped.request_stop();
  const wimedit::NewFile good[] = {{"Windows/System32/olvenk.json", "{}"}};
  // A file where the image has a folder.
  const wimedit::NewFile ontoFolder[] = {{"Windows/System32", "x"}};
  struct Case {
    const char* name;
    std::string source;
    std::span<const wimedit::NewFile> files;
    // A default token, the {} in the first two cases, can never be stopped.
    std::stop_token stop;
    std::string wantPrefix;
  };
  // The message is compared by its start, which names the step and the path; what follows is the
  // underlying cause.
  for (const Case& c :
       {Case{"not a WIM", notWim, good, {}, "open " + notWim + ": "},
        Case{"file onto a folder", wim.path, ontoFolder, {}, "add Windows/System32 to image 2 of " + wim.path + ": "},
        Case{"cancelled", wim.path, good, stopped.get_token(), "cancelled"}}) {
    // Written anew for each case, so that one case cannot hide or cause a failure in the next.
    WriteText(dest, "the old copy");
    auto r = wimedit::AddToBootImage(c.source, dest, c.files, c.stop);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().Message().starts_with(c.wantPrefix)) << c.name << ": " << r.error().Message();
    EXPECT_EQ(ReadText(dest), "the old copy") << c.name;
    // Listing the whole folder also catches a temporary file left behind under whatever name.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(out)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"boot-olvenk.wim"}) << c.name;
  }
}
