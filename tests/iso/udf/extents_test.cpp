// Extents of every type: recorded, allocated or not but not recorded (zeros), and the next
// extent of allocation descriptors, followed with a bound and a guard against loops.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "iso/udf/image_builder.h"
#include "iso/udf/limits.h"
#include "iso/udf/test_image.h"

using namespace olvenk;
using namespace olvenk::testing::udfimg;

namespace {

// Byte offset in the image of a partition block, the form in which Pieces give positions. Block 1
// is at (300 + 1) * 2048 = 616448.
std::uint64_t at(std::uint32_t block) { return std::uint64_t{kPartStart + block} * kSector; }

}  // namespace

TEST(UDFExtents, ExtentsNotRecordedReadAsZeros) {
  ImageBuilder b;
  std::string a = Pattern(2048, 'a'), hidden = Pattern(2048, 'h'), tail = Pattern(904, 't');
  // Each call starts a fresh block, so these are blocks 1, 2 and 3; block 0 is the file set
  // descriptor.
  std::uint32_t first = b.Data(a), second = b.Data(hidden), third = b.Data(tail);
  std::string want = a + std::string(2048 + 1000, '\0') + tail;
  // The blocks behind an extent allocated but not recorded hold old bytes; an extent neither
  // allocated nor recorded has no blocks at all.
  std::vector<Extent> extents = {{2048, first}, {kNotRecorded | 2048, second}, {kNotAllocated | 1000, 0}, {904, third}};
  std::uint32_t shortForm = b.Entry({.infoLength = want.size(), .extents = extents});
  // Tag 266 moves the descriptors from offset 176 to 216, and type 1 makes each 16 bytes long
  // instead of 8.
  std::uint32_t longForm = b.Entry({.tag = 266, .allocType = 1, .infoLength = want.size(), .extents = extents});
  std::uint32_t recorded = b.Entry({.infoLength = 2048 + 904, .extents = {{2048, first}, {904, third}}});
  auto u = Mount(
      b.Image(b.Dir({ImageBuilder::FID(0, Name8("short"), shortForm), ImageBuilder::FID(0, Name8("long"), longForm),
                     ImageBuilder::FID(0, Name8("recorded"), recorded)})));
  ASSERT_TRUE(u) << u.error().Message();
  for (const char* name : {"short", "long"}) {
    auto f = u->Open(name);
    ASSERT_TRUE(f) << name << ": " << f.error().Message();
    EXPECT_EQ(f->Size, static_cast<std::int64_t>(want.size())) << name;
    // No pieces to copy from: the zeros are not in the source.
    EXPECT_TRUE(f->Pieces.empty()) << name;
    // One read still ends at an extent's end, zeros or not.
    std::vector<std::size_t> sizes;
    std::string got;
    char buf[4096];
    // The buffer is larger than every extent here, so a short read shows an extent's end. A read
    // error ends the loop as the end of the file does; one before the end then shows in sizes and
    // got.
    for (auto n = f->Data->Read(buf); n && *n; n = f->Data->Read(buf)) {
      sizes.push_back(*n);
      got.append(buf, *n);
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{2048, 2048, 1000, 904})) << name;
    EXPECT_EQ(got, want) << name;
  }
  auto f = u->Open("recorded");
  ASSERT_TRUE(f);
  // Block 2 lies between the two extents, so the pieces start at 301 * 2048 = 616448 and 303 *
  // 2048 = 620544.
  EXPECT_EQ(f->Pieces, (std::vector<udf::Piece>{{at(first), 2048}, {at(third), 904}}));
}

TEST(UDFExtents, ListsContinuedInExtentsOfDescriptorsAreFollowed) {
  ImageBuilder b;
  std::string data = Pattern(3 * 2048 + 500, 'd');
  std::uint32_t block = b.Data(data);
  // entry: block 0, then -> first: block 1, then -> second: blocks 2 and 3
  std::uint32_t second = b.AllocationExtent(0, {{2048, block + 2}, {500, block + 3}});
  // Lists are built from the last to the first, because a link needs the block number of the
  // descriptor it points to. A link's length is that of the descriptor extent, so it does not
  // count towards infoLength.
  std::uint32_t first = b.AllocationExtent(0, {{2048, block + 1}, {kNextExtent | 2048, second}});
  std::uint32_t file = b.Entry({.infoLength = data.size(), .extents = {{2048, block}, {kNextExtent | 2048, first}}});
  std::uint32_t longFirst = b.AllocationExtent(1, {{2048, block + 1}, {2048, block + 2}, {500, block + 3}});
  std::uint32_t longFile = b.Entry({.tag = 266,
                                    .allocType = 1,
                                    .infoLength = data.size(),
                                    .extents = {{2048, block}, {kNextExtent | 2048, longFirst}}});

  // A folder whose members lie in two extents, the second reached through a continued list:
  // each member's tag names the block it is in.
  std::vector<std::string> names;
  std::string members = ImageBuilder::FID(kDirectory | kParent, "", 0);
  // Adds 52-byte members (38 + 11 name bytes, padded) after the 40-byte parent until the second
  // block holds at least 600 bytes: 51 members, 2692 bytes. member-038 runs from 2016 to 2068, so
  // its descriptor crosses from one extent into the next.
  for (int i = 0; members.size() < 2048 + 600; ++i) {
    names.push_back(fmt::format("member-{:03}", i));
    members += ImageBuilder::FID(0, Name8(names.back()), file);
  }
  // b.blocks() is evaluated before Data appends, so it is the block the data will start at.
  std::uint32_t folderData = b.Data(ImageBuilder::SealMembers(members, b.blocks()));
  std::uint32_t folderMore =
      b.AllocationExtent(0, {{static_cast<std::uint32_t>(members.size() - 2048), folderData + 1}});
  std::uint32_t folder = b.Entry(
      {.infoLength = members.size(), .extents = {{2048, folderData}, {kNextExtent | 2048, folderMore}}, .fileType = 4});

  auto u =
      Mount(b.Image(b.Dir({ImageBuilder::FID(0, Name8("short"), file), ImageBuilder::FID(0, Name8("long"), longFile),
                           ImageBuilder::FID(kDirectory, Name8("folder"), folder)})));
  ASSERT_TRUE(u) << u.error().Message();
  for (const char* name : {"short", "long"}) {
    auto f = u->Open(name);
    ASSERT_TRUE(f) << name << ": " << f.error().Message();
    EXPECT_EQ(ReadAllOf(*f), data) << name;
    // The four blocks are adjacent, yet each extent stays a piece of its own.
    EXPECT_EQ(f->Pieces, (std::vector<udf::Piece>{
                             {at(block), 2048}, {at(block + 1), 2048}, {at(block + 2), 2048}, {at(block + 3), 500}}))
        << name;
    EXPECT_EQ(u->Lookup(name)->Size, static_cast<std::int64_t>(data.size())) << name;
  }
  auto list = u->List("folder");
  ASSERT_TRUE(list) << list.error().Message();
  // The parent entry is in the data but not in the listing: 51 names from 52 descriptors.
  ASSERT_EQ(list->size(), names.size());
  EXPECT_EQ(list->back().Name, names.back());
  EXPECT_EQ(list->back().Size, static_cast<std::int64_t>(data.size()));
}

TEST(UDFExtents, ChainsOfDescriptorsThatCannotBeFollowed) {
  ImageBuilder b;
  std::uint32_t data = b.Data(Pattern(4096, 'x'));
  struct Case {
    const char* name;
    std::uint32_t entry;
    std::string message;
  };
  std::vector<Case> cases;
  // Adds a file whose second extent leads to the descriptor at aed. The message is a function
  // because some messages name the entry's block, which is known only once Entry has run. length
  // goes into the link and limits the room the descriptor has.
  auto add = [&](const char* name, std::uint32_t aed, std::function<std::string(std::uint32_t)> message,
                 std::uint32_t length = 2048) {
    std::uint32_t entry = b.Entry({.infoLength = 4096, .extents = {{2048, data}, {kNextExtent | length, aed}}});
    cases.push_back({name, entry, message(entry)});
  };

  // The block the next call will fill, taken beforehand so that the descriptor can point to
  // itself. No call that adds blocks may come between.
  std::uint32_t self = b.blocks();
  b.AllocationExtent(0, {{2048, data + 1}, {kNextExtent | 2048, self}});
  add("extent that continues in itself", self, [&](std::uint32_t e) {
    return fmt::format("UDF File Entry at block {}: the allocation extent at block {} comes up twice", e, self);
  });

  // Both numbers are fixed before either descriptor exists: the two calls below take one block
  // each, in this order. The walk goes one, two, one, so one is the block reported.
  std::uint32_t one = b.blocks(), two = one + 1;
  b.AllocationExtent(0, {{kNextExtent | 2048, two}});
  b.AllocationExtent(0, {{kNextExtent | 2048, one}});
  add("two extents that continue in each other", one, [&](std::uint32_t e) {
    return fmt::format("UDF File Entry at block {}: the allocation extent at block {} comes up twice", e, one);
  });

  // The first two data bytes are read as a little-endian tag identifier: 120 + 121 * 256 = 31096.
  add("data instead of a descriptor", data, [&](std::uint32_t) {
    return fmt::format("UDF Allocation Extent Descriptor at block {}: tag identifier {}, expected 258", data,
                       'x' | 'y' << 8);
  });

  std::uint32_t past = b.AllocationExtent(0, {{2048, data + 1}});
  add(
      "descriptors past the extent's length", past,
      [&](std::uint32_t) {
        // The descriptors start at offset 24, so 24 + 8 = 32 bytes are needed and the link grants
        // 30.
        return fmt::format("UDF Allocation Extent Descriptor at block {}: L_AD 8 runs past the extent of 30 bytes",
                           past);
      },
      30);

  // Built whole here; L_AD goes from 8 to 12 in the finished image, which leaves 4 bytes for a
  // second descriptor at offset 8.
  std::uint32_t cut = b.AllocationExtent(0, {{2048, data + 1}});
  add("a descriptor cut off", cut, [&](std::uint32_t) {
    return fmt::format(
        "UDF Allocation Extent Descriptor at block {}: allocation descriptor at offset 8 is cut off (L_AD 12, 8 bytes "
        "each)",
        cut);
  });

  std::uint32_t moved = b.AllocationExtent(0, {{2048, data + 1}});
  add("a descriptor whose tag names another block", moved, [&](std::uint32_t) {
    return fmt::format("UDF Allocation Extent Descriptor at block {}: tag location {}, expected {}", moved, moved + 7,
                       moved);
  });

  std::string img = b.Image(b.Dir([&] {
    std::vector<std::string> fids;
    for (const Case& c : cases) fids.push_back(ImageBuilder::FID(0, Name8(c.name), c.entry));
    return fids;
  }()));
  // Offset 20 lies after the 16-byte tag, so the tag's checksum still holds without sealing it
  // again.
  PutU32(img, at(cut) + 20, 12);
  PutU32(img, at(moved) + 12, moved + 7);
  // The location is among the bytes the checksum sums, so without this the tag would carry a wrong
  // checksum as well.
  Reseal(img, at(moved));
  auto u = Mount(img);
  ASSERT_TRUE(u) << u.error().Message();
  for (const Case& c : cases) {
    auto f = u->Open(c.name);
    ASSERT_FALSE(f) << c.name;
    EXPECT_EQ(f.error().Message(), c.message) << c.name;
  }
  // The members are still listed, with the size their entries record: a listing does not
  // follow the lists of extents.
  auto list = u->List("/");
  ASSERT_TRUE(list) << list.error().Message();
  ASSERT_EQ(list->size(), cases.size());
  for (const udf::Entry& e : *list) EXPECT_EQ(e.Size, 4096) << e.Name;
}

TEST(UDFExtents, ChainsAreFollowedUpToTheBound) {
  // An entry continued through exactly the most extents of descriptors the reader follows
  // reads; one more is refused.
  for (std::uint32_t chain : {udf::kMaxAllocationExtents, udf::kMaxAllocationExtents + 1}) {
    ImageBuilder b;
    std::uint32_t data = b.Data("end");
    // Descriptor i lands in block first + i, so its link to first + i + 1 names the one made in
    // the next turn. No block comes up twice, which keeps the loop guard out of this test.
    std::uint32_t first = b.blocks();
    for (std::uint32_t i = 0; i < chain; ++i) {
      bool last = i + 1 == chain;
      b.AllocationExtent(0, {last ? Extent{3, data} : Extent{kNextExtent | 2048, first + i + 1}});
    }
    // The entry holds a link and no data extent, so the 3 bytes are reached only through the whole
    // chain.
    std::uint32_t entry = b.Entry({.infoLength = 3, .extents = {{kNextExtent | 2048, first}}});
    auto u = Mount(b.Image(b.Dir({ImageBuilder::FID(0, Name8("deep"), entry)})));
    ASSERT_TRUE(u);
    auto f = u->Open("deep");
    if (chain == udf::kMaxAllocationExtents) {
      ASSERT_TRUE(f) << f.error().Message();
      EXPECT_EQ(ReadAllOf(*f), "end");
    } else {
      ASSERT_FALSE(f);
      EXPECT_EQ(f.error().Message(), fmt::format("UDF File Entry at block {}: more than {} allocation extents", entry,
                                                 udf::kMaxAllocationExtents));
    }
  }
}
