// The readers of real diskpart, DISM and manage-bde output, the partitioning script and the
// command-line helpers.
#include <gtest/gtest.h>

#include "agentlib/tool_output.h"
#include "testing/temp_dir.h"

using namespace olvenk;
using namespace olvenk::agentlib;
using olvenk::testing::Fixture;
using olvenk::testing::ReadText;

namespace {

std::string tool(const std::string& name) { return ReadText(Fixture("tool-output/" + name)); }

std::vector<std::pair<std::int64_t, std::int64_t>> disks(std::string_view out) {
  std::vector<std::pair<std::int64_t, std::int64_t>> v;
  for (const auto& d : ParseListDisk(out)) v.emplace_back(d.number, d.sizeGB);
  return v;
}

using Disks = std::vector<std::pair<std::int64_t, std::int64_t>>;

}  // namespace

TEST(ParseListDisk, RealOutputAndSizeUnits) {
  struct Case {
    std::string name, text;
    Disks want;
  } cases[] = {
      {"three disks", tool("diskpart_list-disk_10.0.19041.1_three-disks.txt"), {{0, 931}, {1, 953}, {2, 1863}}},
      {"no indent, GPT column", tool("diskpart_list-disk_ms-docs-winpe-capture.txt"), {{0, 238}, {1, 28}}},
      // Volume lines with a CJK label are not disks.
      {"volumes after the disks", tool("diskpart_list-disk_list-volume_cjk-label.txt"), {{0, 476}}},
      // "No Media" card readers (0 B) are not listed; "detail disk" lines are not disks.
      {"win7 session", tool("diskpart_list-disk_select_detail-disk_win7-6.1.7600.txt"), {{0, 931}}},
      {"TB, MB, KB and B",
       "  Disk 0    Online          476 GB      0 B\r\n  Disk 1    Online         1863 GB  1024 KB\r\n"
       "* Disk 2    Online            2 TB      0 B        *\r\n  Disk 3    Online          512 MB      0 B\r\n"
       "  Disk 4    Online           12 KB      0 B\r\n  Disk 5    Online            0 B      0 B\r\n",
       {{0, 476}, {1, 1863}, {2, 2048}, {3, 0}, {4, 0}}},
      {"case and the selected star", "  * DISK 7    ONLINE   64 gb", {{7, 64}}},
      {"nothing", "DiskPart has encountered an error: Access is denied.", {}},
  };
  for (const auto& k : cases) EXPECT_EQ(disks(k.text), k.want) << k.name;
}

TEST(ParseDismProgress, LastPercentageInRealOutput) {
  struct Case {
    std::string name, text;
    std::optional<double> want;
  } cases[] = {
      {"every progress line", tool("dism_progress_apply-unattend_10.0.14300_docker-build.txt"), 100.0},
      {"message on the bar's line", tool("dism_restorehealth_10.0.26100.5074_same-line-message.txt"), 100.0},
      {"localized", tool("dism_export-image_6.3.9600_pt-BR.txt"), 100.0},
      {"banner only", tool("dism_apply-image_10.0.22621.1_truncated.txt"), std::nullopt},
      {"a partial bar", "[=====                      10.1%                          ]\r[==   24.1%", 24.1},
      {"whole numbers", "Progress 7% then 42%", 42.0},
      {"a dotted version before a percentage", "v1.2.3% done", 2.3},
      {"no number before the sign", "100 percent, .5%", 5.0},
      // A long run of digits without a sign must not be rescanned from every position.
      {"a megabyte of digits", std::string(1 << 20, '7'), std::nullopt},
  };
  for (const auto& k : cases) {
    auto got = ParseDismProgress(k.text);
    ASSERT_EQ(got.has_value(), k.want.has_value()) << k.name;
    if (got) EXPECT_DOUBLE_EQ(*got, *k.want) << k.name;
  }
}

TEST(FindRecoveryPassword, EightGroupsOfSixDigitsStandingAlone) {
  struct Case {
    std::string name, text, want;
  } cases[] = {
      {"numerical password protector",
       tool("manage-bde_protectors-get_10.0.14393_data-volume_password-and-numerical.txt"),
       "068138-084161-634887-146102-542399-718641-278212-157179"},
      {"groups of five digits are not a password", tool("manage-bde_protectors-get_ms-docs-intune-example.txt"), ""},
      {"masked", tool("manage-bde_protectors-get_win11-23H2_tpm-secureboot.txt"), ""},
      {"glued to a word", "x068138-084161-634887-146102-542399-718641-278212-157179", ""},
      {"a seventh digit", "068138-084161-634887-146102-542399-718641-278212-1571790", ""},
      {"between punctuation", "(068138-084161-634887-146102-542399-718641-278212-157179).",
       "068138-084161-634887-146102-542399-718641-278212-157179"},
  };
  for (const auto& k : cases) EXPECT_EQ(FindRecoveryPassword(k.text), k.want) << k.name;
}

TEST(DiskpartScript, UEFIAndBIOSLayouts) {
  EXPECT_EQ(DiskpartScript(1, true),
            "select disk 1\nclean\nconvert gpt\ncreate partition efi size=260\nformat quick fs=fat32 label=\"System\"\n"
            "assign letter=\"S\"\ncreate partition msr size=16\ncreate partition primary\n"
            "format quick fs=ntfs label=\"Windows\"\nassign letter=\"W\"\nexit");
  EXPECT_EQ(DiskpartScript(0, false),
            "select disk 0\nclean\nconvert mbr\ncreate partition primary size=500\n"
            "format quick fs=ntfs label=\"System\"\nassign letter=\"S\"\nactive\ncreate partition primary\n"
            "format quick fs=ntfs label=\"Windows\"\nassign letter=\"W\"\nexit");
}

TEST(CommandLines, SplitAndPlaceholders) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"/qn /norestart", {"/qn", "/norestart"}},
      {"  INSTALLDIR=\"C:\\Program Files\\Tool\"\t/l*v \"C:\\log dir\\x.log\" ", {"INSTALLDIR=C:\\Program Files\\Tool", "/l*v", "C:\\log dir\\x.log"}},
      {"a \"\" b", {"a", "", "b"}},
      {"\"unterminated value", {"unterminated value"}},
      {"", {}},
  };
  for (const auto& k : cases) EXPECT_EQ(SplitCommandLine(k.text), k.want) << k.text;
  EXPECT_EQ(ExpandExtract("\"{file}\" /s /e=\"{dest}\" /f \"{dest}\"", "W:\\olvenk\\sp1.exe", "W:\\olvenk\\drivers"),
            "\"W:\\olvenk\\sp1.exe\" /s /e=\"W:\\olvenk\\drivers\" /f \"W:\\olvenk\\drivers\"");
}

TEST(OutputTails, LinesAndCharacters) {
  EXPECT_EQ(LastLines("a\r\nb\r\nc\r\n\r\n", 2), "b\nc");
  EXPECT_EQ(LastLines("only", 10), "only");
  EXPECT_EQ(LastChars("abcdef", 3), "def");
  // "é" is two bytes: a cut through it moves past the character.
  EXPECT_EQ(LastChars("x\xC3\xA9y", 2), "y");
}
