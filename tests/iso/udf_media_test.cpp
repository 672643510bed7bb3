/*
 * Checks the UDF reader against image files made by other tools, with 7z as the independent second
 * opinion. walk and sevenZipList both reduce an image to a map from path to Member, so a whole
 * tree is compared in one step; file contents are compared with what 7z extracts. The other tests
 * cover a file split over two extents, images that must be refused, errors from opening the path,
 * and readers used after Close. The media files and the 7z program have to be present.
 */
#include <cerrno>
#include <sstream>

#include <gtest/gtest.h>

#include "base/io.h"
#include "iso/file_source.h"
#include "iso/media.h"
#include "iso/open_udf.h"
#include "iso/udf/messages.h"

using namespace olvenk;
using olvenk::testing::Media;
using olvenk::testing::TempDir;

namespace {

// Folders carry size 0 on both sides, or the defaulted comparison would report differences that
// mean nothing.
struct Member {
  bool dir = false;
  std::int64_t size = 0;
  bool operator==(const Member&) const = default;
};

// Every member below the root as the built-in reader lists it.
void walk(const udf::UDF& u, const std::string& dir, std::map<std::string, Member>& out) {
  // A failed ASSERT leaves just this call, and the callers go on. The members of that folder are
  // then missing from out, so the map comparison fails too.
  auto list = u.List(dir);
  ASSERT_TRUE(list) << dir << ": " << list.error().Message();
  for (const udf::Entry& e : *list) {
    // The root is passed as "", which keeps a leading slash out of the paths and makes them match
    // those of 7z.
    std::string path = dir.empty() ? e.Name : dir + "/" + e.Name;
    out[path] = {e.Dir, e.Size};
    if (e.Dir) walk(u, path, out);
  }
}

// The same as 7z lists it from the UDF file system.
std::map<std::string, Member> sevenZipList(const std::string& iso) {
  auto run = platform::RunProcess({"7z", "l", "-slt", "-tUdf", "--", iso});
  EXPECT_TRUE(run && run->exitCode == 0);
  std::map<std::string, Member> out;
  // The properties of the archive itself come before the dashed line and include a Path of their
  // own. Starting there keeps the image from being counted as a member.
  std::istringstream in(run ? run->out.substr(run->out.find("----------")) : "");
  std::string path;
  for (std::string line; std::getline(in, line);) {
    // A Path line opens each member's block, and the lines after it belong to that path until the
    // next one.
    if (line.starts_with("Path = ")) path = line.substr(7);
    if (line.starts_with("Folder = ")) out[path].dir = line.substr(9) == "+";
    // "Size = " is 7 characters long. A line with no value after it is skipped, because stoll
    // throws on an empty string.
    if (line.starts_with("Size = ") && line.size() > 7) out[path].size = std::stoll(line.substr(7));
  }
  for (auto& [p, m] : out) {
    if (m.dir) m.size = 0;
  }
  return out;
}

std::string readAll(const udf::UDF& u, const std::string& path) {
  auto f = u.Open(path);
  // The message is evaluated on failure alone, so error() is not called on a good result. EXPECT
  // is used because ASSERT can't return from a function with a result.
  EXPECT_TRUE(f) << path << ": " << f.error().Message();
  if (!f) return "";
  auto data = ReadAll(*f->Data);
  EXPECT_TRUE(data) << path;
  return data ? *data : "";
}

}  // namespace

TEST(UDFMedia, ListingAndBytesAgreeWith7z) {
  for (const char* name : {"windows.iso", "both.iso"}) {
    std::string iso = Media(name);
    auto u = iso::OpenUDF(iso);
    ASSERT_TRUE(u) << u.error().Message();
    std::map<std::string, Member> ours;
    walk(*u, "", ours);
    EXPECT_EQ(ours, sevenZipList(iso)) << name;
    // Two listings that both lost this name would still be equal, so it is checked separately. The
    // literal is split before "code" because 'c' would otherwise extend the escape \xAF.
    EXPECT_TRUE(
        ours.count("support/\xC3\x9Cn\xC3\xAF"
                   "code \xCE\xA9.txt"))
        << name;

    TempDir out;
    auto run = platform::RunProcess({"7z", "x", "-y", "-tUdf", "-o" + out.path(), "--", iso});
    ASSERT_TRUE(run && run->exitCode == 0);
    auto extracted = olvenk::testing::FilesBelow(out.path());
    // Without a minimum count, an empty extraction would let the loop below pass with nothing
    // compared.
    ASSERT_GT(extracted.size(), 10u);
    for (const auto& [path, content] : extracted) EXPECT_EQ(readAll(*u, path), content) << name << " " << path;
  }
}

TEST(UDFMedia, FileOverOneGiBSpansExtents) {
  auto u = iso::OpenUDF(Media("large.iso"));
  ASSERT_TRUE(u) << u.error().Message();
  constexpr std::int64_t kSize = (1 << 30) + 4;
  // 1073741824 - 2048 = 1073739776 bytes lie in the first extent, which leaves 2052 for the next
  // one.
  constexpr std::int64_t kFirstExtent = (1 << 30) - 2048;  // where genisoimage cuts
  auto f = u->Open("SOURCES/BIG.BIN");
  ASSERT_TRUE(f) << f.error().Message();
  EXPECT_EQ(f->Size, kSize);
  EXPECT_EQ(sevenZipList(Media("large.iso"))["sources/big.bin"].size, kSize);

  // 4 MiB divides 1 GiB evenly, but the extent ends 2048 bytes earlier. With full reads up to
  // there, the 256th returns 4192256 bytes.
  std::vector<char> buf(4 << 20);
  std::int64_t pos = 0;
  bool sawEdge = false, sawNext = false;
  std::string head, tail;
  for (;;) {
    auto n = f->Data->Read(buf);
    ASSERT_TRUE(n) << n.error().Message();
    if (*n == 0) break;
    std::string_view got(buf.data(), *n);
    if (pos == 0) head = got.substr(0, 4);
    if (pos + static_cast<std::int64_t>(*n) == kFirstExtent) {
      // The read that reaches the extent's end stops there...
      EXPECT_LT(*n, buf.size());
      EXPECT_EQ(got.substr(got.size() - 4), "EDGE");
      sawEdge = true;
    }
    if (pos == kFirstExtent) {
      // ...and the next one goes on in the following extent.
      EXPECT_EQ(got.substr(0, 4), "NEXT");
      sawNext = true;
    }
    pos += static_cast<std::int64_t>(*n);
    if (pos == kSize) tail = got.substr(got.size() - 4);
  }
  EXPECT_EQ(pos, kSize);
  // The checks at the boundary run just when a read ends or starts exactly there; the flags make
  // the test fail if neither happened.
  EXPECT_TRUE(sawEdge && sawNext);
  EXPECT_EQ(head, "HEAD");
  EXPECT_EQ(tail, "TAIL");
}

TEST(UDFMedia, ImagesOfOtherToolsAndOtherFormats) {
  // mkudffs writes extended file entries with the root folder's data inside its entry.
  auto efe = iso::OpenUDF(Media("efe.img"));
  ASSERT_TRUE(efe) << efe.error().Message();
  auto list = efe->List("/");
  ASSERT_TRUE(list) << list.error().Message();
  EXPECT_TRUE(list->empty());

  struct Case {
    const char* name;
    std::string message;
  } refused[] = {
      {"vat.img", udf::msg::kMetadataPartition},       // virtual partition map behind the physical one
      {"sparable.img", udf::msg::kMetadataPartition},  // sparable partition map only
      {"plain.iso", udf::msg::kNoAnchor},              // ISO 9660 only
  };
  for (const Case& c : refused) {
    auto u = iso::OpenUDF(Media(c.name));
    ASSERT_FALSE(u) << c.name;
    EXPECT_EQ(u.error().Message(), c.message) << c.name;
  }

  auto missing = iso::OpenUDF(Media("missing.iso"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().SysErrno(), ENOENT);
  EXPECT_EQ(missing.error().Message(), "open " + Media("missing.iso") + ": no such file or directory");
  // A folder in place of an image has to be reported as such, not as an image without an anchor.
  EXPECT_EQ(iso::OpenUDF(olvenk::testing::MediaDir()).error().SysErrno(), EISDIR);
}

TEST(UDFMedia, ReadersKeepTheFileAfterClose) {
  auto u = iso::OpenUDF(Media("windows.iso"));
  ASSERT_TRUE(u);
  auto f = u->Open("sources/install.wim");
  ASSERT_TRUE(f);
  ASSERT_TRUE(u->Close());
  // Close shuts the UDF object for lookups, while the reader opened earlier still delivers the
  // whole file.
  EXPECT_FALSE(u->Lookup("sources"));
  auto data = ReadAll(*f->Data);
  ASSERT_TRUE(data);
  EXPECT_EQ(*data, olvenk::testing::ReadText(Media("tree/sources/install.wim")));
}
