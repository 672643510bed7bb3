// The shared helpers of the Windows layer, run over the fake backend.
#include <gtest/gtest.h>

#include "base/error.h"
#include "testing/temp_dir.h"
#include "winsys/fake/fake_system.h"

using namespace olvenk;
using namespace olvenk::winsys;
using std::chrono::seconds;

// ParseRoot splits a registry path into its root and the key below it. The separator belongs to
// neither part: "HKLM:\SOFTWARE\Vendor" yields kLocalMachine and "SOFTWARE\Vendor", and
// "hklm:SOFTWARE" works without a backslash. A bare "HKLM" is valid and leaves the key empty.
TEST(ParseRoot, LongAndShortRootsWithBackslashOrColon) {
  struct Case {
    std::string in;
    Root root;
    std::string key;
  } cases[] = {
      {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\App", Root::kLocalMachine, "SOFTWARE\\Vendor\\App"},
      {"HKLM:\\SOFTWARE\\Vendor", Root::kLocalMachine, "SOFTWARE\\Vendor"},
      {"hklm:SOFTWARE", Root::kLocalMachine, "SOFTWARE"},
      {"HKEY_CURRENT_USER\\Software\\X", Root::kCurrentUser, "Software\\X"},
      {"HKCU\\Software\\X", Root::kCurrentUser, "Software\\X"},
      {"HKEY_CLASSES_ROOT\\.pdf", Root::kClassesRoot, ".pdf"},
      {"HKCR:\\.pdf", Root::kClassesRoot, ".pdf"},
      {"HKU\\.DEFAULT", Root::kUsers, ".DEFAULT"},
      {"HKEY_CURRENT_CONFIG\\System", Root::kCurrentConfig, "System"},
      {"HKLM", Root::kLocalMachine, ""},
  };
  for (const auto& k : cases) {
    auto r = ParseRoot(k.in);
    ASSERT_TRUE(r) << k.in;
    EXPECT_EQ(r->first, k.root) << k.in;
    EXPECT_EQ(r->second, k.key) << k.in;
  }
  // A root must match as a whole word, so "HKLMX" is refused although it begins with "HKLM". The
  // error quotes the full input, not just the part before the separator.
  for (std::string bad : {"HKLMX\\SOFTWARE", "SOFTWARE\\Vendor", "", "HKEY_LOCAL\\X"}) {
    auto r = ParseRoot(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().Message(), "unknown registry root in " + olvenk::Quote(bad));
  }
}

TEST(Diskpart, RunsTheScriptFromATemporaryFileAndRemovesIt) {
  olvenk::testing::TempDir dir;
  FakeSystem sys(dir / "m");
  std::string seenFile;
  // The handler runs while Diskpart is still waiting for the program, the one moment the script
  // file can be seen on disk; its path is kept so that its removal can be checked afterwards.
  sys.Handle("diskpart.exe", [&](FakeSystem& f, const FakeSystem::Command& c) {
    seenFile = c.args.at(1);
    EXPECT_TRUE(std::filesystem::exists(f.Local(seenFile)));
    // Exactly two arguments are expected; another count exits with 1, which makes Diskpart fail.
    return RunResult{c.args.size() == 2 ? 0 : 1,
                     "DiskPart successfully converted the selected disk to GPT format.\r\n"};
  });
  auto out = Diskpart(sys, "select disk 0\nclean\nexit");
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_NE(out->find("GPT"), std::string::npos);
  EXPECT_TRUE(seenFile.starts_with("X:\\Temp\\olvenk-diskpart-") && seenFile.ends_with(".txt")) << seenFile;
  EXPECT_FALSE(std::filesystem::exists(sys.Local(seenFile)));
  EXPECT_EQ(sys.DiskpartScripts(), std::vector<std::string>{"select disk 0\nclean\nexit"});

  // Registering the same program again replaces the earlier handler.
  sys.Handle("diskpart.exe", [](FakeSystem&, const FakeSystem::Command&) {
    return RunResult{2147942405, "Virtual Disk Service error:\r\nThe object is not found.\r\n"};
  });
  // On failure the result holds only the error with the exit code, so the tool's own text comes
  // back through the output parameter. The code exceeds the signed 32-bit maximum of 2147483647
  // and must not be printed as a negative number.
  std::string output;
  auto failed = Diskpart(sys, "select disk 9\nclean\nexit", &output);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "diskpart exited with code 2147942405");
  EXPECT_NE(output.find("The object is not found."), std::string::npos);
}

TEST(WaitForNetwork, ProbesEveryThreeSecondsWithinTheBudget) {
  olvenk::testing::TempDir dir;
  FakeSystem sys(dir / "m");
  int calls = 0;
  // Three failures and then a success mean three pauses of 3 s, hence the 9 s slept below; nothing
  // is slept after the success.
  auto st = WaitForNetwork(sys, seconds(300), [&]() -> Status {
    if (++calls < 4) return Fail("connection refused");
    return {};
  });
  EXPECT_TRUE(st);
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(sys.Slept(), seconds(9));

  calls = 0;
  // At 9 s the budget of 10 s is not yet used up, so one more pause starts and the fifth probe
  // runs at 12 s. The error returned is that of the last probe.
  auto gone = WaitForNetwork(sys, seconds(10), [&]() -> Status { return Failf("no route to host ({})", ++calls); });
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Message(), "no route to host (5)");  // at 0, 3, 6, 9 and 12 s
}

TEST(FakeSystem, StrictModeRefusesWhatNoFixtureAnswers) {
  olvenk::testing::TempDir dir;
  // Lenient when a test asks for it: unknown programs succeed silently and the machine has no disks.
  FakeSystem lenient(dir / "l");
  lenient.strict = false;
  EXPECT_EQ(lenient.Run("diskpart.exe", {"/s", "X:\\Temp\\a.txt"})->exitCode, 0);
  EXPECT_EQ(lenient.Disks()->size(), 0u);

  FakeSystem sys(dir / "m");  // strict unless told otherwise
  sys.Handle("bcdboot.exe", [](FakeSystem&, const FakeSystem::Command&) { return RunResult{}; });
  EXPECT_TRUE(sys.Run("bcdboot.exe", {"W:\\Windows"}));
  auto unknown = sys.RunVerbatim("msiexec.exe", "/i \"C:\\a b.msi\" INSTALLDIR=\"C:\\Program Files\\T\"");
  ASSERT_FALSE(unknown);
  EXPECT_FALSE(sys.Disks());
  EXPECT_EQ(sys.VolumeDisk('C'), std::nullopt);
  // Refusals are listed in the order they were asked for, with the verbatim quotes intact; the
  // bcdboot.exe call had a handler and adds no entry.
  EXPECT_EQ(sys.Unanswered(),
            (std::vector<std::string>{"msiexec.exe /i \"C:\\a b.msi\" INSTALLDIR=\"C:\\Program Files\\T\"", "Disks",
                                      "VolumeDisk C"}));
  // The verbatim argument line is kept as given, and split only for handlers that look at words.
  auto cmds = sys.Commands();
  // A refused command is still recorded. Quotes inside a word are dropped while the spaces they
  // protect stay, so the INSTALLDIR property remains one argument.
  EXPECT_EQ(cmds.back().args, (std::vector<std::string>{"/i", "C:\\a b.msi", "INSTALLDIR=C:\\Program Files\\T"}));

  // Fixtures may be supplied after a refusal and take effect at once; the volume is stored under
  // 'C' and found by 'c' too.
  sys.disks = std::vector<PhysicalDisk>{PhysicalDisk{}};
  sys.volumes['C'] = 0;
  EXPECT_EQ(sys.Disks()->size(), 1u);
  EXPECT_EQ(sys.VolumeDisk('c'), 0);
  // Still three: answered questions add nothing, and earlier refusals are not cleared.
  EXPECT_EQ(sys.Unanswered().size(), 3u);
}
