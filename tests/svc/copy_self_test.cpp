// copySelf: a first copy, a replacement that keeps the previous program, and the installed
// program re-installing itself.
#include <filesystem>

#include <gtest/gtest.h>

#include "svc/copy_self.h"
#include "svc/host.h"
#include "testing/temp_dir.h"

using namespace olvenk;
using olvenk::testing::ReadText;
using olvenk::testing::TempDir;
using olvenk::testing::WriteText;
namespace fs = std::filesystem;

TEST(CopySelf, CopiesReplacesAndLeavesItselfAlone) {
  TempDir dir;
  auto self = svc::SelfPath();
  ASSERT_TRUE(self) << self.error().Message();
  const std::string selfBytes = ReadText(*self);

  // First copy: the folders are made, the copy is executable, nothing is left beside it.
  const std::string target = dir / "usr/local/bin/olvenk";
  ASSERT_TRUE(svc::copySelf(target));
  EXPECT_TRUE(ReadText(target) == selfBytes);
  EXPECT_EQ(fs::status(target).permissions(), fs::perms(0755));
  EXPECT_FALSE(fs::exists(target + ".new"));
  EXPECT_FALSE(fs::exists(target + ".old"));

  // Replacement: the installed program becomes ".old", an older ".old" goes.
  WriteText(target, "installed");
  WriteText(target + ".old", "older");
  ASSERT_TRUE(svc::copySelf(target));
  EXPECT_EQ(ReadText(target + ".old"), "installed");
  EXPECT_TRUE(ReadText(target) == selfBytes);

  // A relative target is taken from the working folder.
  fs::path cwd = fs::current_path();
  fs::current_path(dir.path());
  auto rel = svc::copySelf("relative/olvenk");
  fs::current_path(cwd);
  ASSERT_TRUE(rel);
  EXPECT_TRUE(fs::exists(dir / "relative/olvenk"));

  // Re-installing from the installed place (reached through a link) copies nothing.
  fs::create_symlink(*self, dir / "self-link");
  ASSERT_TRUE(svc::copySelf(dir / "self-link"));
  EXPECT_TRUE(fs::is_symlink(dir / "self-link"));
  EXPECT_FALSE(fs::exists(dir / "self-link.new"));
  EXPECT_FALSE(fs::exists(dir / "self-link.old"));
}

TEST(CopySelf, FailuresNameTheStepAndKeepTheInstalledProgram) {
  TempDir dir;
  WriteText(dir / "file", "x");
  auto st = svc::copySelf(dir / "file/olvenk");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Message().starts_with("create " + (dir / "file") + ": ")) << st.error().Message();

  // A folder standing where the ".new" copy goes: the copy fails and the installed program stays.
  WriteText(dir / "bin/olvenk", "installed");
  fs::create_directories(dir / "bin/olvenk.new/x");
  st = svc::copySelf(dir / "bin/olvenk");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Message().starts_with("copy ")) << st.error().Message();
  EXPECT_EQ(ReadText(dir / "bin/olvenk"), "installed");
}
