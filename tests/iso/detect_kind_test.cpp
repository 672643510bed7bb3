#include <filesystem>

#include <gtest/gtest.h>

#include "iso/detect_kind.h"
#include "iso/media.h"

using namespace olvenk;
using olvenk::testing::Media;
using olvenk::testing::TempDir;
namespace fs = std::filesystem;

TEST(DetectKind, ByContentThenByName) {
  TempDir dir;
  // Copies under telling names: content wins for UDF media with Windows files; otherwise
  // the name decides, in the order Linux, utility, "win".
  auto as = [&](const std::string& media, const std::string& name) {
    std::string path = dir / name;
    fs::copy_file(Media(media), path);
    return path;
  };
  auto junk = [&](const std::string& name) {
    std::string path = dir / name;
    olvenk::testing::WriteText(path, "not an image");
    return path;
  };
  struct Case {
    std::string path;
    std::string kind;
  };
  const Case cases[] = {
      {as("windows.iso", "ubuntu-22.04.iso"), "windows"},
      {as("bootonly.iso", "WinPE.iso"), "windows"},  // boot.wim only
      {as("both.iso", "custom.iso"), "windows"},
      {as("linux.iso", "freedos.iso"), "other"},  // UDF without Windows files
      {as("linux.iso", "Debian-12.ISO"), "linux"},
      {as("plain.iso", "Win10_Custom.iso"), "windows"},  // not UDF: the name decides
      {as("plain.iso", "setup.iso"), "other"},
      {junk("archlinux-x86_64.iso"), "linux"},
      {junk("windows-archive.iso"), "linux"},  // "arch" comes before "win"
      {junk("systemrescue-11.iso"), "utility"},
      {junk("memtest86.iso"), "utility"},
      {dir / "missing-kali.iso", "linux"},  // unreadable files are named, not failed
      {dir.path(), "other"},
  };
  for (const Case& c : cases) EXPECT_EQ(iso::DetectKind(c.path), c.kind) << c.path;
}
