/*
 * Builds small UDF images in memory, alters or misshapes some of them, and checks what mounting,
 * Lookup, List, Open and reading give back. ImageBuilder returns the block number of what it adds,
 * so images grow from the leaves up: data, then file entries, then the folders that name them, and
 * last Image with the root's number. The finished string goes through Mount, or through a
 * FailingSource where a read error is wanted. media() builds a new image on each call, so a test
 * can change its copy without touching another's.
 */
#include <cerrno>
#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/io.h"
#include "iso/udf/image_builder.h"
#include "iso/udf/messages.h"
#include "iso/udf/test_image.h"
#include "iso/udf/udf.h"

using namespace olvenk;
using namespace olvenk::testing::udfimg;

namespace {

// Fails every read that reaches past a byte offset.
class FailingSource final : public ByteSource {
 public:
  FailingSource(std::string img, std::uint64_t failFrom) : inner_(std::move(img)), failFrom_(failFrom) {}
  Result<std::size_t> ReadAt(std::span<std::uint8_t> buf, std::uint64_t off) const override {
    // A read ending exactly at failFrom_ still succeeds: with failFrom_ at 4096, 2048 bytes from
    // offset 2048 pass and one byte more fails. The whole request is refused instead of being cut
    // short, so the caller sees EIO and not an early end of data.
    if (off + buf.size() > failFrom_) return Fail(Error("read image: input/output error", EIO));
    return inner_.ReadAt(buf, off);
  }
  std::uint64_t Size() const override { return inner_.Size(); }

 private:
  ImageSource inner_;
  std::uint64_t failFrom_;
};

// root/ sources/ install.wim (three extents, out of order on disk), boot.wim; readme.txt
struct Media {
  std::string image;
  std::string install;  // the bytes of sources/install.wim
};

Media media() {
  ImageBuilder b;
  Media m;
  std::string parts[] = {Pattern(5000, 'a'), Pattern(2048, 'k'), Pattern(777, 'u')};
  m.install = parts[0] + parts[1] + parts[2];
  // The third part is added first, so the disk holds third, first, second while the entry below
  // lists them in file order. Declarators are evaluated from left to right, so reordering them
  // changes the layout. A reader that followed disk order would start with the 'u' run.
  std::uint32_t third = b.Data(parts[2]), first = b.Data(parts[0]), second = b.Data(parts[1]);
  // The extent lengths repeat the sizes of the parts and must change with them. Their sum, 5000 +
  // 2048 + 777 = 7825, is the size that the lookup and read tests expect.
  std::uint32_t install =
      b.Entry({.infoLength = m.install.size(), .extents = {{5000, first}, {2048, second}, {777, third}}});
  std::uint32_t boot = b.File("boot");
  // Entries have to exist before the folder that names them, because each FID carries the block
  // number of its target.
  std::uint32_t sources =
      b.Dir({ImageBuilder::FID(0, Name8("install.wim"), install), ImageBuilder::FID(0, Name8("boot.wim"), boot)});
  std::uint32_t readme = b.File("read me");
  std::uint32_t root = b.Dir(
      {ImageBuilder::FID(kDirectory, Name8("sources"), sources), ImageBuilder::FID(0, Name8("readme.txt"), readme)});
  m.image = b.Image(root);
  return m;
}

}  // namespace

TEST(UDFMount, RefusesWhatItCannotRead) {
  auto at = [](std::uint32_t sector, std::size_t off) { return std::size_t{sector} * kSector + off; };
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
    std::string message;
  };
  const Case cases[] = {
      {"no anchor (ISO 9660 only)", [&](std::string& s) { PutU16(s, at(kAnchorSector, 0), 0); }, udf::msg::kNoAnchor},
      {"shorter than 257 sectors", [](std::string& s) { s.resize(256 * kSector); }, udf::msg::kNoAnchor},
      {"terminator before the logical volume",
       [&](std::string& s) {
         // Tag 8 marks the terminating descriptor. Putting it on the logical volume descriptor
         // ends the sequence before a logical volume has been seen, so the mount has to report an
         // incomplete sequence.
         PutU16(s, at(kVolumeSector, 0), 8);
         Reseal(s, at(kVolumeSector, 0));
       },
       udf::msg::kIncomplete},
      {"no partition descriptor", [&](std::string& s) { PutU16(s, at(kPartitionSector, 0), 7); },
       udf::msg::kIncomplete},
      {"sequence shorter than one sector", [&](std::string& s) { PutU32(s, at(kAnchorSector, 16), 2047); },
       udf::msg::kIncomplete},
      {"metadata partition map first", [&](std::string& s) { s[at(kVolumeSector, 440)] = 2; },
       udf::msg::kMetadataPartition},
      {"metadata partition map behind the physical one",
       [&](std::string& s) {
         // Partition maps start at byte 440 and a type 1 map takes 6 bytes, so a second one begins
         // at 446 with its type, 2, followed by its length, 64. The map count at 268 must rise to
         // 2 as well, or nothing announces the second map.
         PutU32(s, at(kVolumeSector, 268), 2);
         s[at(kVolumeSector, 446)] = 2;
         s[at(kVolumeSector, 447)] = 64;
       },
       udf::msg::kMetadataPartition},
      {"block size 4096", [&](std::string& s) { PutU32(s, at(kVolumeSector, 212), 4096); },
       "unsupported UDF block size 4096"},
      {"no file set descriptor", [&](std::string& s) { PutU16(s, at(kPartStart, 0), 0); }, udf::msg::kNoFileSet},
  };
  for (const Case& c : cases) {
    // Each case damages a new image, so the expected message comes from that one change and not
    // from an earlier case.
    std::string img = media().image;
    c.damage(img);
    auto u = Mount(img);
    ASSERT_FALSE(u) << c.name;
    EXPECT_EQ(u.error().Message(), c.message) << c.name;
  }

  // The limit is the start of the anchor sector, so reading the anchor itself fails. The error
  // must keep EIO: an unreadable image is not the same as one without an anchor, which the first
  // two cases report as kNoAnchor.
  auto failing = FailingSource(media().image, kAnchorSector * kSector);
  auto u = udf::NewUDF(failing);
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().SysErrno(), EIO);
}

TEST(UDFMount, LastDescriptorOfAKindWins) {
  // A second partition descriptor later in the sequence moves the partition; the image is
  // then readable only through the later one.
  Media m = media();
  std::string img = m.image;
  // The partition is cut off, ten zeroed sectors are put in its place, and it is appended again
  // behind them. Block numbers inside it count from the partition start, so nothing within has to
  // be rewritten. A reader that kept the first descriptor would find zeros at the old start.
  std::string part = img.substr(kPartStart * kSector);
  img.resize(kPartStart * kSector);
  img.append(10 * kSector, '\0');
  img += part;
  // Tag 5 makes this sector a partition descriptor, and byte 188 holds the partition's first
  // sector. The tag is resealed last because both writes change the descriptor it covers.
  PutU16(img, kTerminatorSector * kSector, 5);
  PutU32(img, kTerminatorSector * kSector + 188, kPartStart + 10);
  Reseal(img, kTerminatorSector * kSector);
  auto u = Mount(img);
  ASSERT_TRUE(u) << u.error().Message();
  auto f = u->Open("sources/install.wim");
  ASSERT_TRUE(f) << f.error().Message();
  EXPECT_EQ(ReadAllOf(*f), m.install);
}

TEST(UDFLookup, PathSpellingsFindTheSameMember) {
  auto u = Mount(media().image);
  ASSERT_TRUE(u) << u.error().Message();
  // This entry is the reference for the loop below. Comparing ICB as well as Size shows that each
  // spelling reaches the same file entry and not just one of equal length.
  auto want = u->Lookup("sources/install.wim");
  ASSERT_TRUE(want) << want.error().Message();
  EXPECT_EQ(want->Name, "install.wim");
  EXPECT_FALSE(want->Dir);
  EXPECT_EQ(want->Size, 7825);
  // Letter case, doubled, leading and trailing slashes, and dot segments make no difference. A
  // ".." at the root stays at the root, so "../sources/./install.wim" resolves like
  // "sources/install.wim".
  for (const char* p : {"SOURCES/INSTALL.WIM", "Sources/Install.Wim", "sources//install.wim", "/sources/install.wim/",
                        "./sources/../sources/install.wim", "../sources/./install.wim"}) {
    auto e = u->Lookup(p);
    ASSERT_TRUE(e) << p << ": " << e.error().Message();
    EXPECT_EQ(e->ICB, want->ICB) << p;
    EXPECT_EQ(e->Size, want->Size) << p;
  }
  // The root has no descriptor that names it, so Lookup reports it as "/". Folders have size 0,
  // whatever the length of their directory data.
  for (const char* p : {"", "/", "..", "sources/.."}) {
    auto root = u->Lookup(p);
    ASSERT_TRUE(root) << p;
    EXPECT_EQ(root->Name, "/");
    EXPECT_TRUE(root->Dir);
    EXPECT_EQ(root->Size, 0);
  }
}

TEST(UDFLookup, ReportsMissingMembersFilesAndFolders) {
  auto u = Mount(media().image);
  ASSERT_TRUE(u);
  // The backslash is not a separator: "sources\\install.wim" is looked for as one name in the root
  // and is missing there. An absent parent folder gives the same error as an absent file.
  for (const char* p : {"sources/missing.wim", "sources\\install.wim", "nothing/install.wim"}) {
    auto e = u->Lookup(p);
    ASSERT_FALSE(e) << p;
    EXPECT_EQ(e.error().SysErrno(), ENOENT) << p;
    EXPECT_EQ(e.error().Message(), udf::msg::kNotExist);
  }
  // Going below a file is an error of its own, not ENOENT. These messages repeat the path as the
  // caller spelled it, including letter case and a trailing slash.
  auto below = u->Lookup("sources/install.wim/x");
  ASSERT_FALSE(below);
  EXPECT_EQ(below.error().Message(), "sources/install.wim/x: not a directory");
  auto listFile = u->List("Sources/Install.wim");
  ASSERT_FALSE(listFile);
  EXPECT_EQ(listFile.error().Message(), "Sources/Install.wim: not a directory");
  auto openDir = u->Open("sources/");
  ASSERT_FALSE(openDir);
  EXPECT_EQ(openDir.error().Message(), "sources/ is a directory");
}

TEST(UDFList, ShowsMembersInDiskOrderWithoutParentAndDeleted) {
  ImageBuilder b;
  std::uint32_t a = b.File("alpha"), c = b.File("charlie!");
  // The member pointing here has no valid file entry. List must still show it, with size 0, so
  // that one damaged member does not hide the rest of the folder.
  std::uint32_t broken = b.Data("not an entry");
  std::uint32_t sub = b.Dir({});
  // Four of these seven members are to be listed: zulu, alpha, sub and broken. The deleted one,
  // the parent one (even with a name) and the one with an empty name are left out, while the
  // hidden one stays. Sizes come from the targets, so zulu has the 8 bytes of "charlie!" and not
  // those of another file.
  std::string members = ImageBuilder::FID(0, Name8("zulu"), c) + ImageBuilder::FID(kDeleted, Name8("gone"), a) +
                        ImageBuilder::FID(kHidden, Name8("alpha"), a, 10) +
                        ImageBuilder::FID(kParent | kDirectory, Name8("up"), sub) + ImageBuilder::FID(0, "", a) +
                        ImageBuilder::FID(kDirectory, Name8("sub"), sub) +
                        ImageBuilder::FID(0, Name8("broken"), broken);
  // Directory data ends at the first descriptor without tag 257.
  members += std::string(40, 'x') + ImageBuilder::FID(0, Name8("after"), a);
  // Folder is given the directory data as one string, which lets the 40 bytes that are no
  // descriptor stand between members.
  std::uint32_t root = b.Folder(ImageBuilder::FID(kParent | kDirectory, "", 0) + members);
  auto u = Mount(b.Image(root));
  ASSERT_TRUE(u) << u.error().Message();
  auto list = u->List("/");
  ASSERT_TRUE(list) << list.error().Message();
  ASSERT_EQ(list->size(), 4u);
  struct Want {
    const char* name;
    bool dir;
    std::int64_t size;
  } want[] = {{"zulu", false, 8}, {"alpha", false, 5}, {"sub", true, 0}, {"broken", false, 0}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ((*list)[i].Name, want[i].name);
    EXPECT_EQ((*list)[i].Dir, want[i].dir) << want[i].name;
    EXPECT_EQ((*list)[i].Size, want[i].size) << want[i].name;
  }
  auto empty = u->List("SUB");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(UDFList, DecodesNamesOfEveryForm) {
  struct Case {
    std::string stored;
    std::string name;
  };
  // Malformed names are repaired, not refused: each unpaired surrogate becomes U+FFFD, EF BF BD in
  // UTF-8. Literals are split where the next letter is a hex digit, since "\xD800b" would be read
  // as one longer escape.
  const Case cases[] = {
      {Name8("install.wim"), "install.wim"},
      {Name8("caf\xE9"), "caf\xC3\xA9"},                             // Latin-1 é
      {Name16(u"Ω\U0001F600.txt"), "\xCE\xA9\xF0\x9F\x98\x80.txt"},  // surrogate pair
      {Name16(u"a\xD800"
              "b"),
       "a\xEF\xBF\xBD"
       "b"},                                  // unpaired high surrogate
      {Name16(u"\xDC00z"), "\xEF\xBF\xBDz"},  // lone low surrogate
      {Name16(u"odd") + "\x41", "odd"},       // trailing byte dropped
      {"Araw", "Araw"},                       // unknown identifier: as stored
  };
  ImageBuilder b;
  std::uint32_t f = b.File("x");
  std::vector<std::string> fids;
  // All names lead to the same file, since just the names matter here. They keep the order of
  // cases, which the loop below relies on when it compares by index.
  for (const Case& c : cases) fids.push_back(ImageBuilder::FID(0, c.stored, f));
  auto u = Mount(b.Image(b.Dir(fids)));
  ASSERT_TRUE(u);
  auto list = u->List("");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ((*list)[i].Name, cases[i].name) << i;

  // Case folding goes beyond ASCII.
  EXPECT_TRUE(u->Lookup("CAF\xC3\x89"));
  // Stored as capital omega, CE A9, and looked up as small omega, CF 89. The character outside the
  // BMP has no case and must pass through folding unchanged.
  EXPECT_TRUE(u->Lookup("\xCF\x89\xF0\x9F\x98\x80.TXT"));
}

TEST(UDFRead, ExtentsReadInOrderAndOneReadStopsAtAnExtentEnd) {
  Media m = media();
  auto u = Mount(m.image);
  ASSERT_TRUE(u);
  auto f = u->Open("sources/install.wim");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Size, 7825);
  // The buffer is larger than the whole file, so a read shorter than the buffer is due to an
  // extent's end and not to lack of room.
  char buf[8192];
  std::string got;
  std::vector<std::size_t> sizes;
  for (;;) {
    auto n = f->Data->Read(buf);
    ASSERT_TRUE(n);
    if (*n == 0) break;
    sizes.push_back(*n);
    got.append(buf, *n);
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{5000, 2048, 777}));
  EXPECT_EQ(got, m.install);

  // Small reads continue where the last one ended, across extents.
  auto again = u->Open("sources/install.wim");
  std::string pieces;
  // 999 divides none of the extent lengths, so the reads do not line up with extent ends: the
  // first extent is 5 * 999 + 5 bytes. The loop also stops on an error, which the comparison then
  // shows as missing bytes.
  for (auto n = again->Data->Read(std::span(buf, 999)); n && *n; n = again->Data->Read(std::span(buf, 999))) {
    pieces.append(buf, *n);
  }
  EXPECT_EQ(pieces, m.install);
}

TEST(UDFRead, InformationLengthAndExtentsThatDisagree) {
  ImageBuilder b;
  std::string data = Pattern(6000, 'A');
  std::uint32_t block = b.Data(data);
  // The extents hold 4096 + 1904 = 6000 bytes but the information length is 4500, so the second
  // piece is cut to 4500 - 4096 = 404. It starts at block + 2 because 4096 bytes fill two blocks.
  std::uint32_t shorter = b.Entry({.infoLength = 4500, .extents = {{4096, block}, {1904, block + 2}}});
  // Size reports the stated 100000, yet reading ends after the 3000 bytes that the extent covers.
  // Callers can't take Size as the number of bytes they will get.
  std::uint32_t longer = b.Entry({.infoLength = 100000, .extents = {{3000, block}}});
  // An extent allocated but not recorded reads as zeros, whatever its blocks hold.
  std::uint32_t typed = b.Entry({.infoLength = 10, .extents = {{kNotRecorded | 10, block}}});
  std::uint32_t none = b.Entry({.infoLength = 50});
  auto u = Mount(
      b.Image(b.Dir({ImageBuilder::FID(0, Name8("shorter"), shorter), ImageBuilder::FID(0, Name8("longer"), longer),
                     ImageBuilder::FID(0, Name8("typed"), typed), ImageBuilder::FID(0, Name8("none"), none)})));
  ASSERT_TRUE(u);
  auto at = [](std::uint32_t b) { return std::uint64_t{kPartStart + b} * kSector; };
  struct Case {
    const char* path;
    std::int64_t size;
    std::string content;
    // Stays empty for the unrecorded extent: its zeros are not stored in the image, so there is no
    // place to point to.
    std::vector<udf::Piece> pieces;  // where the bytes lie in the image
  } cases[] = {{"shorter", 4500, data.substr(0, 4500), {{at(block), 4096}, {at(block + 2), 404}}},
               {"longer", 100000, data.substr(0, 3000), {{at(block), 3000}}},
               {"typed", 10, std::string(10, '\0'), {}},
               {"none", 50, "", {}}};
  for (const Case& c : cases) {
    auto f = u->Open(c.path);
    ASSERT_TRUE(f) << c.path;
    EXPECT_EQ(f->Size, c.size) << c.path;
    EXPECT_EQ(ReadAllOf(*f), c.content) << c.path;
    EXPECT_EQ(f->Pieces, c.pieces) << c.path;
  }
}

TEST(UDFRead, ExtendedEntriesLongAndEmbeddedDescriptors) {
  ImageBuilder b;
  std::string data = Pattern(3000, '0');
  std::uint32_t block = b.Data(data);
  // Allocation type 1 selects long descriptors. The 24 bytes of extended attributes lie before
  // them, so the reader has to skip that length to find the extents, 2048 + 952 = 3000 bytes.
  std::uint32_t longAD = b.Entry({.tag = 266,
                                  .allocType = 1,
                                  .infoLength = 3000,
                                  .extents = {{2048, block}, {952, block + 1}},
                                  .extendedAttrs = 24});
  // Allocation type 3 keeps the data in the entry itself. The information length cuts "small file
  // body" to its first 5 bytes; in the next entry it claims 40 where 5 are stored, and reading
  // stops at those 5.
  std::uint32_t embedded = b.Entry({.tag = 261, .allocType = 3, .infoLength = 5, .embedded = "small file body"});
  std::uint32_t embeddedEx =
      b.Entry({.tag = 266, .allocType = 3, .infoLength = 40, .embedded = "short", .extendedAttrs = 100});
  std::string dirData = ImageBuilder::FID(kParent | kDirectory, "", 0) + ImageBuilder::FID(0, Name8("long"), longAD) +
                        ImageBuilder::FID(0, Name8("embedded"), embedded) +
                        ImageBuilder::FID(0, Name8("embedded-ex"), embeddedEx);
  // The folder's own data sits inside its extended entry.
  std::uint32_t root = b.Entry({.tag = 266,
                                .allocType = 3,
                                .infoLength = dirData.size(),
                                .embedded = ImageBuilder::SealMembers(dirData, b.blocks(), false)});
  auto u = Mount(b.Image(root));
  ASSERT_TRUE(u) << u.error().Message();
  auto list = u->List("/");
  ASSERT_TRUE(list) << list.error().Message();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].Size, 3000);

  auto f = u->Open("long");
  ASSERT_TRUE(f);
  EXPECT_EQ(ReadAllOf(*f), data);
  f = u->Open("embedded");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Size, 5);
  // Embedded data is reached through Data alone; an empty Pieces therefore does not mean an empty
  // file.
  EXPECT_TRUE(f->Pieces.empty());
  EXPECT_EQ(ReadAllOf(*f), "small");
  f = u->Open("embedded-ex");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Size, 40);
  EXPECT_EQ(ReadAllOf(*f), "short");
}

TEST(UDFRead, EntriesItCannotDecode) {
  ImageBuilder b;
  std::uint32_t block = b.Data("data");
  struct Case {
    const char* name;
    std::uint32_t entry;
    std::string message;
  };
  // The first two bytes are read as a little-endian tag: 'j' is 106 and 'u' is 117, so the
  // expected number is 106 + 117 * 256 = 30058.
  std::uint32_t junk = b.Data("junk");
  // A plain file entry has 176 fixed bytes, and 176 + 1900 = 2076 goes past the 2048-byte block.
  // An extended one has 216, and adding 0xFFFFFFF0 in 32 bits would wrap to 200 and seem to fit,
  // so the check must not overflow.
  std::vector<Case> cases = {
      {"type2", b.Entry({.allocType = 2, .infoLength = 4, .extents = {{4, block}}}),
       "unsupported UDF allocation type 2"},
      {"type7", b.Entry({.allocType = 7, .infoLength = 4}), "unsupported UDF allocation type 7"},
      {"ea", b.Entry({.infoLength = 4, .extents = {{4, block}}, .extendedAttrs = 1900}), udf::msg::kADsExceedBlock},
      {"ea-ex", b.Entry({.tag = 266, .infoLength = 4, .extents = {{4, block}}, .extendedAttrs = 0xFFFFFFF0}),
       udf::msg::kADsExceedBlock},
      {"tag", junk, fmt::format("unexpected UDF tag {} at block {}", 'j' | 'u' << 8, junk)},
  };
  std::vector<std::string> fids;
  for (const Case& c : cases) fids.push_back(ImageBuilder::FID(0, Name8(c.name), c.entry));
  // Mounting succeeds although the members are damaged; each error appears when that member is
  // opened.
  auto u = Mount(b.Image(b.Dir(fids)));
  ASSERT_TRUE(u);
  for (const Case& c : cases) {
    auto f = u->Open(c.name);
    ASSERT_FALSE(f) << c.name;
    EXPECT_EQ(f.error().Message(), c.message) << c.name;
  }
  // A folder whose own entry is damaged cannot be listed or looked through.
  auto bad = b.Entry({.allocType = 2, .infoLength = 100});
  auto u2 = Mount(b.Image(b.Dir({ImageBuilder::FID(kDirectory, Name8("bad"), bad)})));
  ASSERT_TRUE(u2);
  EXPECT_EQ(u2->List("bad").error().Message(), "unsupported UDF allocation type 2");
  EXPECT_EQ(u2->Lookup("bad/x").error().Message(), "unsupported UDF allocation type 2");
}

TEST(UDFList, FolderDataOver16MiBIsRefused) {
  ImageBuilder b;
  // b.blocks() is evaluated before Data adds anything, so it gives the block count from before
  // this directory data is stored.
  std::uint32_t block = b.Data(ImageBuilder::SealMembers(ImageBuilder::FID(kParent | kDirectory, "", 0), b.blocks()));
  // The limit applies to the information length, not to the 2048 bytes the extent holds: 16777217
  // is refused and 16777216 is accepted.
  std::uint32_t huge = b.Entry({.infoLength = (16u << 20) + 1, .extents = {{2048, block}}});
  std::uint32_t exact = b.Entry({.infoLength = 16u << 20, .extents = {{2048, block}}});
  auto u = Mount(b.Image(b.Dir(
      {ImageBuilder::FID(kDirectory, Name8("huge"), huge), ImageBuilder::FID(kDirectory, Name8("exact"), exact)})));
  ASSERT_TRUE(u);
  auto list = u->List("huge");
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().Message(), udf::msg::kDirTooLarge);
  EXPECT_TRUE(u->List("exact"));
}

TEST(UDF, ReadersAreIndependentAndOutliveClose) {
  Media m = media();
  auto u = Mount(m.image);
  ASSERT_TRUE(u);
  auto a = u->Open("sources/install.wim");
  auto b = u->Open("sources/install.wim");
  ASSERT_TRUE(a && b);
  char buf[100];
  // Moves reader a to byte 100 before the close. Later b must still start at 0 and a go on at 100,
  // which shows that they share no position.
  ASSERT_EQ(*a->Data->Read(buf), 100u);
  ASSERT_TRUE(u->Close());
  EXPECT_EQ(u->Lookup("sources").error().Message(), udf::msg::kClosed);
  EXPECT_EQ(u->Open("readme.txt").error().Message(), udf::msg::kClosed);
  EXPECT_EQ(ReadAllOf(*b), m.install);
  EXPECT_EQ(ReadAllOf(*a), m.install.substr(100));
}

TEST(UDF, ReadErrorsOfTheSourceComeBack) {
  Media m = media();
  // The partition is readable up to the first data blocks; the file's data is not.
  FailingSource src(m.image, (kPartStart + 1) * kSector);
  // Mounting gets by with the partition's first block, where the file set descriptor lies. The
  // lookup needs the root folder's entry beyond it, and the source's error must come back with
  // code and text unchanged.
  auto u = udf::NewUDF(src);
  ASSERT_TRUE(u) << u.error().Message();
  auto f = u->Lookup("readme.txt");
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().SysErrno(), EIO);
  EXPECT_EQ(f.error().Message(), "read image: input/output error");
}
