#include <filesystem>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/io.h"
#include "content/store.h"
#include "testing/temp_dir.h"

using namespace olvenk;
using olvenk::testing::ReadText;
using olvenk::testing::TempDir;
namespace fs = std::filesystem;

namespace {
const char* kEmptySHA = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const char* kAbcSHA = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

std::size_t filesIn(const std::string& dir) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) return 0;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

Result<content::PutResult> put(const content::Store& s, std::string data, std::string_view expected = {},
                               std::uint64_t limit = 0) {
  StringReader r(std::move(data));
  return s.Put(r, expected, limit);
}
}  // namespace

TEST(ContentStore, PutStoresOnceByDigest) {
  TempDir dir;
  content::Store s(dir.path());
  auto a = put(s, "abc");
  auto b = put(s, "abc");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->sha256, kAbcSHA);
  EXPECT_EQ(a->size, 3u);
  EXPECT_EQ(b->sha256, a->sha256);
  std::string blob = *s.BlobPath(kAbcSHA);
  EXPECT_EQ(blob, dir.path() + "/store/ba/" + kAbcSHA);
  EXPECT_EQ(ReadText(blob), "abc");
  EXPECT_EQ(filesIn(dir / "store/ba"), 1u);
  EXPECT_EQ(filesIn(dir / "uploads"), 0u);
  struct stat st;
  ASSERT_EQ(::stat(blob.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  auto empty = put(s, "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->sha256, kEmptySHA);
  EXPECT_EQ(empty->size, 0u);
  EXPECT_EQ(s.Usage()["store"], 3u);
}

TEST(ContentStore, LimitAndVerification) {
  TempDir dir;
  content::Store s(dir.path());
  EXPECT_TRUE(put(s, std::string(10, 'x'), {}, 10));
  auto over = put(s, std::string(11, 'x'), {}, 10);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Message(), "file is larger than the 0 MB limit");
  auto big = put(s, std::string((1 << 20) + 1, 'x'), {}, 1 << 20);
  EXPECT_EQ(big.error().Message(), "file is larger than the 1 MB limit");

  EXPECT_TRUE(put(s, "abc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"));
  auto bad = put(s, "abd", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Message().starts_with(std::string("download failed verification: expected SHA-256 ") +
                                                kAbcSHA + ", got "));
  EXPECT_EQ(filesIn(dir / "uploads"), 0u);
}

TEST(ContentStore, BlobPathRefusesAnythingButLowerHex) {
  content::Store s("/c");
  std::string good(64, 'a');
  EXPECT_TRUE(s.BlobPath(good));
  for (std::string bad :
       {std::string(64, 'A'), std::string(63, 'a'), std::string(65, 'a'),
        std::string(31, 'a') + "/" + std::string(32, 'a'), std::string("../") + std::string(61, 'a')}) {
    auto r = s.BlobPath(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().Message(), "invalid content hash");
  }
}

TEST(SafeName, Table) {
  std::string longName = std::string(196, 'n') + ".msi";
  std::string longExt = "a." + std::string(150, 'e');
  struct Case {
    std::string in, want;
  } cases[] = {
      {"..\\..\\setup.exe", "setup.exe"},
      {"report?.msi", "report_.msi"},
      {"...", "file"},
      {"", "file"},
      {"C:setup.exe", "setup.exe"},
      {"a/b/c d (1)+x.zip", "c d (1)+x.zip"},
      {"  .hidden. ", "hidden"},
      {"na\xC3\xAFve**file.exe", "na_ve_file.exe"},
      {longName, std::string(116, 'n') + ".msi"},
  };
  for (const auto& c : cases) EXPECT_EQ(content::SafeName(c.in), c.want) << c.in;
  std::string cut = content::SafeName(longExt);
  EXPECT_LE(cut.size(), 120u);
  EXPECT_FALSE(cut.empty());
}

TEST(Within, StaysInsideTheFolder) {
  struct Case {
    const char* rel;
    const char* want;
  } cases[] = {
      {"..\\..\\x", "/srv/content/x"},    {"", "/srv/content"},
      {"a/./b//c", "/srv/content/a/b/c"}, {"/etc/passwd", "/srv/content/etc/passwd"},
      {"a/../../b", "/srv/content/b"},
  };
  for (const auto& c : cases) {
    auto r = content::Within("/srv/content/", c.rel);
    ASSERT_TRUE(r) << c.rel;
    EXPECT_EQ(*r, c.want) << c.rel;
  }
}
