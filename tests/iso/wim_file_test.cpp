/*
 * Reads sample media by path and checks the parsed image data of an ESD, then the errors for an
 * absent file and a foreign one.
 */
#include <cerrno>

#include <gtest/gtest.h>

#include "iso/media.h"
#include "iso/wim_file.h"

using namespace olvenk;
using olvenk::testing::Media;

TEST(WIMReadFile, ReadsByPath) {
  auto info = wim::ReadFile(Media("wims/install.esd"));
  ASSERT_TRUE(info) << info.error().Message();
  EXPECT_EQ(info->ImageCount, 3);
  ASSERT_EQ(info->Editions.size(), 3u);
  EXPECT_EQ(info->Editions[0].Name, "Windows 10 Pro");

  auto missing = wim::ReadFile(Media("wims/missing.wim"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().SysErrno(), ENOENT);
  // An ISO image opens with a reserved system area, zero-filled in this one, so the magic reads as
  // zeros.
  auto notWim = wim::ReadFile(Media("windows.iso"));
  ASSERT_FALSE(notWim);
  EXPECT_EQ(notWim.error().Message(), "not a WIM or ESD file: magic 0000000000000000");
}
