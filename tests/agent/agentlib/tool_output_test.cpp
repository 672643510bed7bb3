// The readers of real DISM and manage-bde output and of driver .inf files, the partitioning script
// and the command-line helpers.
#include <gtest/gtest.h>

#include "agentlib/tool_output.h"
#include "testing/temp_dir.h"

using namespace olvenk;
using namespace olvenk::agentlib;
using olvenk::testing::Fixture;
using olvenk::testing::ReadText;

namespace {

std::string tool(const std::string& name) { return ReadText(Fixture("tool-output/" + name)); }

}  // namespace

// The number wanted is the last one standing directly before a percent sign. It starts with a
// digit and takes one decimal point at most, so "1.2.3%" gives 2.3 and ".5%" gives 5, while the
// 100 in "100 percent" does not count.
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
    // A mismatch here ends the test, so below this line either both optionals hold a value or
    // neither does, and the dereferences are defined.
    ASSERT_EQ(got.has_value(), k.want.has_value()) << k.name;
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *k.want) << k.name;
    }
  }
}

// No letter or digit may touch either end of the password, but punctuation may. With 1571790 as
// the last group the answer is empty, since cutting it to six digits would return a password that
// is not in the text.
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

TEST(DiskpartScript, ReferenceLayoutsWithRecoveryAndGivenLetters) {
  // Without given letters the script uses S, W and R. Each line acts on the partition in focus, so
  // the order counts: the Windows partition takes the remaining space, shrink frees at least 990
  // MB of it, and the next create puts Recovery there.
  EXPECT_EQ(DiskpartScript(1, true),
            "select disk 1\nclean\nconvert gpt\ncreate partition efi size=260\nformat quick fs=fat32 label=\"System\"\n"
            "assign letter=\"S\"\ncreate partition msr size=16\ncreate partition primary\nshrink minimum=990\n"
            "format quick fs=ntfs label=\"Windows\"\nassign letter=\"W\"\ncreate partition primary\n"
            "format quick fs=ntfs label=\"Recovery\"\nassign letter=\"R\"\n"
            "set id=\"de94bba4-06d1-4d40-a16a-bfd50179d6ac\"\ngpt attributes=0x8000000000000001\nexit");
  // The letters go to System, Windows and Recovery in that order, so V is Windows and U is
  // Recovery. "active" must come before the next create moves the focus.
  EXPECT_EQ(
      DiskpartScript(0, false, {'T', 'V', 'U'}),
      "select disk 0\nclean\nconvert mbr\ncreate partition primary size=500\n"
      "format quick fs=ntfs label=\"System\"\nassign letter=\"T\"\nactive\ncreate partition primary\n"
      "shrink minimum=990\nformat quick fs=ntfs label=\"Windows\"\nassign letter=\"V\"\ncreate partition primary\n"
      "format quick fs=ntfs label=\"Recovery\"\nassign letter=\"U\"\nset id=27\nexit");
}

TEST(InfClass, VersionSectionInEveryEncoding) {
  // Puts a zero byte after each character, which is right for ASCII text alone. The braces in
  // std::string{c, '\0'} make a string of two characters; parentheses would make c zero bytes.
  auto utf16 = [](std::string_view ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) out += std::string{c, '\0'};
    return out;
  };
  // The reader must pass over Class = Net under [Manufacturer], cut the comment after SCSIAdapter,
  // and not take the ClassGUID line for Class.
  const std::string vmd =
      "; iaStorVD.inf\r\n[Manufacturer]\r\nClass = Net\r\n[Version]\r\nSignature=\"$WINDOWS NT$\"\r\n"
      "Class = SCSIAdapter ; storage\r\nClassGUID={4D36E97B-E325-11CE-BFC1-08002BE10318}\r\n[Strings]\r\n";
  struct Case {
    const char* name;
    std::string inf, want;
    bool storage;
  } cases[] = {
      {"ANSI, a Class line in another section first", vmd, "SCSIAdapter", true},
      {"UTF-16 with its byte-order mark", utf16(vmd), "SCSIAdapter", true},
      {"UTF-8 with its byte-order mark, quoted, lower case", "\xEF\xBB\xBF[version]\nclass=\"hdc\"\n", "hdc", true},
      {"a network driver", "[Version]\nClass=Net\n", "Net", false},
      {"no Version section", "[Strings]\nClass=SCSIAdapter\n", "", false},
      {"not an inf at all", std::string("\x00\x01\x02", 3), "", false},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(InfClass(k.inf), k.want) << k.name;
    EXPECT_EQ(IsStorageClass(InfClass(k.inf)), k.storage) << k.name;
  }
}

// Quotes group text and are dropped, even inside a word, while backslashes stay. Runs of spaces
// and tabs separate, "" is an empty argument, and an unclosed quote lasts to the end.
TEST(CommandLines, SplitAndPlaceholders) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"/qn /norestart", {"/qn", "/norestart"}},
      {"  INSTALLDIR=\"C:\\Program Files\\Tool\"\t/l*v \"C:\\log dir\\x.log\" ",
       {"INSTALLDIR=C:\\Program Files\\Tool", "/l*v", "C:\\log dir\\x.log"}},
      {"a \"\" b", {"a", "", "b"}},
      {"\"unterminated value", {"unterminated value"}},
      {"", {}},
  };
  for (const auto& k : cases) EXPECT_EQ(SplitCommandLine(k.text), k.want) << k.text;
  // Both uses of {dest} are filled in, and the quotes come from the template.
  EXPECT_EQ(ExpandExtract("\"{file}\" /s /e=\"{dest}\" /f \"{dest}\"", "W:\\olvenk\\sp1.exe", "W:\\olvenk\\drivers"),
            "\"W:\\olvenk\\sp1.exe\" /s /e=\"W:\\olvenk\\drivers\" /f \"W:\\olvenk\\drivers\"");
}

TEST(OutputTails, LinesAndCharacters) {
  // Blank lines at the end are dropped before counting, and \r\n comes back as \n.
  EXPECT_EQ(LastLines("a\r\nb\r\nc\r\n\r\n", 2), "b\nc");
  EXPECT_EQ(LastLines("only", 10), "only");
  EXPECT_EQ(LastChars("abcdef", 3), "def");
  // "é" is two bytes: a cut through it moves past the character.
  EXPECT_EQ(LastChars("x\xC3\xA9y", 2), "y");
}
