// ReadCAB against cabinets made by gcab and the real Dell catalog cabinet, compared with
// cabextract, and damaged cabinets against their messages.
#include "drivers/cab/cabinet.h"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <functional>

#include "drivers/cab/messages.h"
#include "drivers/cab_peers.h"

namespace olvenk::cab {
namespace {
using testing::AsBytes;

std::uint32_t getU32(const std::string& s, std::size_t off) { return *ByteView(AsBytes(s)).U32le(off); }
std::uint16_t getU16(const std::string& s, std::size_t off) { return *ByteView(AsBytes(s)).U16le(off); }
void putU16(std::string& s, std::size_t off, std::uint16_t v) {
  s[off] = static_cast<char>(v & 0xff), s[off + 1] = static_cast<char>(v >> 8);
}
void putU32(std::string& s, std::size_t off, std::uint32_t v) {
  putU16(s, off, static_cast<std::uint16_t>(v)), putU16(s, off + 2, static_cast<std::uint16_t>(v >> 16));
}

// Offsets of the data blocks of the first folder of a cabinet without reserved areas (as gcab
// writes them).
std::vector<std::size_t> blockOffsets(const std::string& cab) {
  std::vector<std::size_t> out;
  std::size_t off = getU32(cab, 36);
  for (unsigned i = 0; i < getU16(cab, 40); ++i) {
    out.push_back(off);
    off += 8 + getU16(cab, off + 4);
  }
  return out;
}

TEST(ReadCAB, GcabCabinetsMatchCabextract) {
  struct Case {
    const char* what;
    bool compressed;
    std::string first;
  };
  const Case cases[] = {
      {"stored, first file over several blocks", false, testing::MixedContent(300000)},
      {"MSZIP, first file over several blocks", true, testing::MixedContent(300000)},
      {"MSZIP, one small block", true, "hello\r\n"},
      {"stored, empty first file", false, ""},
      {"MSZIP, empty first file", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    std::string cab =
        testing::GcabCabinet(dir, {{"first.bin", c.first}, {"second.txt", "second file\n"}}, c.compressed);
    auto got = ReadCAB(AsBytes(cab));
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->name, "first.bin");
    EXPECT_TRUE(got->data == c.first) << "size " << got->data.size() << " want " << c.first.size();
    if (!c.first.empty()) {
      EXPECT_TRUE(got->data == testing::Cabextract(dir, cab, "first.bin"));
    }
  }
}

// Dell's signed cabinet: a 20-byte header reserve, and 79 MSZIP blocks that each refer back
// into the blocks before them, so a reader without the preset dictionary fails on block 1.
TEST(ReadCAB, RealDellCatalogCabinet) {
  std::string cab = testing::ReadText(testing::Fixture("driver-catalogs/dell/DriverPackCatalog-2022-10.cab"));
  std::string xml = testing::ReadText(testing::Fixture("driver-catalogs/dell/DriverPackCatalog-2022-10.xml"));
  auto got = ReadCAB(AsBytes(cab));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->name, "DriverPackCatalog.xml");
  EXPECT_EQ(got->data.size(), xml.size());
  EXPECT_TRUE(got->data == xml);
  testing::TempDir dir;
  EXPECT_TRUE(got->data == testing::Cabextract(dir, cab, "DriverPackCatalog.xml"));
}

// The reader decodes only what the first file needs: damage after it goes unnoticed, and a
// first entry that starts later in the folder gets its own bytes.
TEST(ReadCAB, DecodesOnlyTheFirstFile) {
  testing::TempDir dir;
  std::string first = testing::MixedContent(70000), second = testing::MixedContent(200000).substr(1000, 150000);
  std::string cab = testing::GcabCabinet(dir, {{"a.bin", first}, {"b.bin", second}}, true);
  auto blocks = blockOffsets(cab);
  ASSERT_GT(blocks.size(), 4u);

  std::string damaged = cab;
  damaged[blocks.back() + 8] = 'X';  // the last block loses its MSZIP signature
  auto got = ReadCAB(AsBytes(damaged));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_TRUE(got->data == first);
  // 70000 bytes end in block 2: the cabinet may stop right after it, not before.
  EXPECT_TRUE(ReadCAB(AsBytes(damaged.substr(0, blocks[3]))));
  EXPECT_FALSE(ReadCAB(AsBytes(damaged.substr(0, blocks[2]))));

  // Point the first file entry at the second file's place in the folder.
  std::size_t files = getU32(cab, 16), secondEntry = files + 16 + std::string("a.bin").size() + 1;
  std::string moved = cab;
  putU32(moved, files, getU32(cab, secondEntry));
  putU32(moved, files + 4, getU32(cab, secondEntry + 4));
  got = ReadCAB(AsBytes(moved));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->name, "a.bin");
  EXPECT_TRUE(got->data == second);
}

TEST(ReadCAB, DamagedCabinetsFail) {
  testing::TempDir dir;
  const std::string cab = testing::GcabCabinet(dir, {{"first.bin", testing::MixedContent(150000)}}, true);
  const auto blocks = blockOffsets(cab);
  ASSERT_GE(blocks.size(), 3u);
  const std::size_t folder = 36, file = getU32(cab, 16);
  auto with = [&](const std::function<void(std::string&)>& change) {
    std::string c = cab;
    change(c);
    return c;
  };

  struct Case {
    const char* what;
    std::string cab;
    std::string message;
  };
  const Case cases[] = {
      {"empty", "", msg::kNotCabinet},
      {"35 bytes", cab.substr(0, 35), msg::kNotCabinet},
      {"other signature", with([](std::string& c) { c[3] = 'X'; }), msg::kNotCabinet},
      {"reserve flag, 38 bytes", with([](std::string& c) { putU16(c, 30, 4), c.resize(38); }), msg::kTruncatedHeader},
      {"previous cabinet", with([](std::string& c) { putU16(c, 30, 1); }), msg::kMultiPart},
      {"next cabinet", with([](std::string& c) { putU16(c, 30, 2); }), msg::kMultiPart},
      {"no folders", with([](std::string& c) { putU16(c, 26, 0); }), msg::kNoFolders},
      {"folder entry cut off", cab.substr(0, folder + 5), msg::kNoFolders},
      {"file table past the end",
       with([&](std::string& c) { putU32(c, 16, static_cast<std::uint32_t>(c.size() - 8)); }),
       msg::kTruncatedFileTable},
      {"file name without end", cab.substr(0, file + 16 + 4), msg::kBadFileName},
      {"file in a missing folder", with([&](std::string& c) { putU16(c, file + 8, 5); }),
       fmt::format(msg::kBadFolderIndex, 5, 1)},
      {"file over the limit", with([&](std::string& c) { putU32(c, file, 0xffffffff); }),
       fmt::format(msg::kTooLarge, 0xffffffffull, kMaxFileBytes)},
      {"data block cut off", cab.substr(0, blocks[1] + 100), msg::kTruncatedBlock},
      {"block header cut off", cab.substr(0, blocks[1] + 5), msg::kTruncatedBlock},
      {"block without CK", with([&](std::string& c) { c[blocks[1] + 8] = 'X'; }), msg::kBadMSZIP},
      {"invalid deflate block type", with([&](std::string& c) { c[blocks[1] + 10] = '\xff'; }),
       fmt::format(msg::kMSZIPBlock, 1) + ": invalid block type"},
      {"block claims more than its stream holds", with([&](std::string& c) { putU16(c, blocks[0] + 6, 40000); }),
       fmt::format(msg::kMSZIPBlock, 0) + ": " + msg::kUnexpectedEOF},
      {"LZX", with([&](std::string& c) { putU16(c, folder + 6, 0x1503); }), fmt::format(msg::kNeedsTool, 3)},
      {"Quantum", with([&](std::string& c) { putU16(c, folder + 6, 0x0702); }), fmt::format(msg::kNeedsTool, 2)},
      {"fewer blocks than the file needs", with([&](std::string& c) { putU16(c, folder + 4, 2); }), msg::kEndedEarly},
  };
  for (const Case& c : cases) {
    auto got = ReadCAB(AsBytes(c.cab));
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().Message(), c.message) << c.what;
  }
}

}  // namespace
}  // namespace olvenk::cab
