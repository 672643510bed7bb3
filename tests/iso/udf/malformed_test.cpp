// Images made by genisoimage and mkudffs with one descriptor field changed at a time: each
// fault is refused with a message that names the descriptor, the field and the value.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "iso/udf/image_builder.h"
#include "iso/udf/messages.h"
#include "iso/udf/test_image.h"
#include "platform/files.h"
#include "platform/process.h"
#include "testing/temp_dir.h"

using namespace olvenk;
using namespace olvenk::testing::udfimg;
using olvenk::testing::ReadText;
using olvenk::testing::TempDir;

namespace {

// Byte offset of a sector counted from the start of the image. For a partition block, add
// partStart first.
std::size_t at(std::uint32_t sector) { return std::size_t{sector} * kSector; }

// Where an image keeps the descriptors the reader uses, found by walking it the way the
// reader does.
struct Layout {
  std::map<std::uint16_t, std::uint32_t> volume;  // tag identifier -> sector, in the main sequence
  // partStart is a sector of the image; fileSet and root are blocks counted from it.
  std::uint32_t partStart = 0, fileSet = 0, root = 0;
  std::size_t rootData = 0;    // byte offset of the root folder's data (genisoimage: one extent)
  std::size_t lastMember = 0;  // offset of the last member in it
  std::size_t rootSize = 0;
};

// Goes from the anchor through the volume sequence, file set and root entry to the root folder's
// members. It needs an intact image: the loop over the sequence stops only at tag 8.
Layout layout(const std::string& img) {
  Layout l;
  std::uint32_t seq = GetU32(img, at(256) + 20);
  for (std::uint32_t s = seq; GetU16(img, at(s)) != 8; ++s) l.volume[GetU16(img, at(s))] = s;
  // The right side is evaluated first, so size() does not yet count entry 8. With tags 1, 5 and 6
  // from sector 257 on, the terminator is at 257 + 3 = 260. This needs each identifier to occur
  // once, since a repeated one adds nothing to the map.
  l.volume[8] = seq + static_cast<std::uint32_t>(l.volume.size());
  l.partStart = GetU32(img, at(l.volume[5]) + 188);
  l.fileSet = GetU32(img, at(l.volume[6]) + 252);
  l.root = GetU32(img, at(l.partStart + l.fileSet) + 404);
  std::size_t fe = at(l.partStart + l.root);
  l.rootSize = GetU32(img, fe + 56);
  // The first short allocation descriptor follows 176 fixed bytes and the extended attributes,
  // whose length is at 168. Its first four bytes are the extent's length, so the block is at + 4.
  l.rootData = at(l.partStart + GetU32(img, fe + 176 + GetU32(img, fe + 168) + 4));
  for (std::size_t off = 0; off < l.rootSize;) {
    l.lastMember = off;
    // A member takes 38 fixed bytes, the implementation use (length at 36) and the name (length at
    // 19), rounded up to a multiple of 4: a name of 11 bytes gives 49, so the next member starts
    // 52 bytes on.
    off = (off + 38 + GetU16(img, l.rootData + off + 36) + static_cast<unsigned char>(img[l.rootData + off + 19]) + 3) &
          ~std::size_t{3};
  }
  return l;
}

enum class Op { Mount, ListRoot, OpenInstall };

struct Case {
  const char* name;
  std::function<void(std::string&)> damage;
  Op op;
  std::string message;
};

void check(const std::string& good, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // A fresh copy for each case, so that damage does not add up.
    std::string img = good;
    c.damage(img);
    auto u = Mount(img);
    std::string got;
    // A failed mount is the result whatever the op, so the comparison does not tell which step
    // gave the message.
    if (!u) {
      got = u.error().Message();
    } else if (c.op == Op::ListRoot) {
      auto list = u->List("/");
      // If the damage goes unnoticed, this word is compared with the message, so the case fails
      // and shows how far the reader got.
      got = list ? "listed" : list.error().Message();
    } else if (c.op == Op::OpenInstall) {
      auto f = u->Open("sources/install.wim");
      got = f ? "opened" : f.error().Message();
    } else {
      got = "mounted";
    }
    EXPECT_EQ(got, c.message) << c.name;
  }
}

// Sets a tag field and seals the tag again, so that only that field is wrong.
std::function<void(std::string&)> tagField(std::size_t tag, std::size_t off, std::uint32_t v, int bytes) {
  // Captures by value, because the function runs in check, after these parameters are gone. With
  // bytes other than 2 or 4 the field stays as it is and the tag is only sealed again.
  return [=](std::string& s) {
    if (bytes == 2) PutU16(s, tag + off, static_cast<std::uint16_t>(v));
    if (bytes == 4) PutU32(s, tag + off, v);
    Reseal(s, tag);
  };
}
// Spoils a tag's checksum.
std::function<void(std::string&)> badChecksum(std::size_t tag) {
  // Flipping all eight bits cannot give the old value back, so the stored checksum is wrong
  // whatever it was.
  return [=](std::string& s) { s[tag + 4] = static_cast<char>(s[tag + 4] ^ 0xFF); };
}
// img is the undamaged image: its checksum is the expected one, and the one found is the
// complement badChecksum writes. A good 0x3a gives "0xc5, expected 0x3a".
std::string checksumMessage(const std::string& img, const std::string& place, std::size_t tag) {
  auto sum = static_cast<unsigned char>(img[tag + 4]);
  return fmt::format("{}: tag checksum {:#04x}, expected {:#04x}", place, sum ^ 0xFF, sum);
}

}  // namespace

TEST(UDFMalformed, GenisoimageImageWithOneFieldChanged) {
  TempDir dir;
  ASSERT_TRUE(platform::MkdirAll(dir / "tree/sources", 0755));
  // The case that marks this data as descriptors expects its first two bytes as a tag identifier:
  // 119 + 120 * 256 = 30839.
  ASSERT_TRUE(platform::WriteFile(dir / "tree/sources/install.wim", Pattern(5000, 'w'), 0644));
  ASSERT_TRUE(platform::WriteFile(dir / "tree/readme.txt", "read me", 0644));
  auto made = platform::RunProcess({"genisoimage", "-quiet", "-udf", "-o", dir / "udf.iso", dir / "tree"});
  ASSERT_TRUE(made && made->exitCode == 0) << (made ? made->err : made.error().Message());
  const std::string good = ReadText(dir / "udf.iso");
  // The undamaged image has to open, or a refusal below would say nothing about the changed field.
  ASSERT_TRUE(Mount(good) && Mount(good)->Open("sources/install.wim"));

  Layout l = layout(good);
  std::uint32_t install = Mount(good)->Lookup("sources/install.wim")->ICB.Block;
  std::size_t anchor = at(256), partition = at(l.volume[5]), volume = at(l.volume[6]), end = at(l.volume[8]);
  // The cases that write at entry + 176 take the allocation descriptors to start there, which
  // holds for an entry with no extended attributes.
  std::size_t fileSet = at(l.partStart + l.fileSet), entry = at(l.partStart + install);
  // The last member is used because a name length of 200 must overrun the folder: it needs 38 +
  // 200 = 238 bytes, and only this member's own bytes are left.
  std::size_t member = l.rootData + l.lastMember;
  std::string anchorAt = "UDF Anchor Volume Descriptor Pointer at sector 256";
  std::string partitionAt = fmt::format("UDF Partition Descriptor at sector {}", l.volume[5]);
  std::string volumeAt = fmt::format("UDF Logical Volume Descriptor at sector {}", l.volume[6]);
  std::string endAt = fmt::format("UDF Terminating Descriptor at sector {}", l.volume[8]);
  std::string fileSetAt = fmt::format("UDF File Set Descriptor at block {}", l.fileSet);
  std::string entryAt = fmt::format("UDF File Entry at block {}", install);
  std::string memberAt =
      fmt::format("UDF File Identifier Descriptor at offset {} of the folder at block {}", l.lastMember, l.root);
  // The location the good tag records, which the reader still expects once the field is changed.
  std::uint32_t memberBlock = GetU32(good, member + 12);

  check(good,
        {
            {"anchor checksum", badChecksum(anchor), Op::Mount, checksumMessage(good, anchorAt, anchor)},
            {"anchor version", tagField(anchor, 2, 4, 2), Op::Mount,
             anchorAt + ": descriptor version 4, expected 2 or 3"},
            {"anchor location", tagField(anchor, 12, 257, 4), Op::Mount, anchorAt + ": tag location 257, expected 256"},
            {"partition checksum", badChecksum(partition), Op::Mount, checksumMessage(good, partitionAt, partition)},
            {"partition location", tagField(partition, 12, 0, 4), Op::Mount,
             fmt::format("{}: tag location 0, expected {}", partitionAt, l.volume[5])},
            {"logical volume version", tagField(volume, 2, 1, 2), Op::Mount,
             volumeAt + ": descriptor version 1, expected 2 or 3"},
            {"partition map of length 0", [&](std::string& s) { s[volume + 441] = 0; }, Op::Mount,
             volumeAt + ": partition map 1 has length 0"},
            {"partition maps past the descriptor",
             [&](std::string& s) {
               PutU32(s, volume + 268, 7);
               // Each map gets a type of 1 and a length of 255. The seventh starts at 440 + 6 *
               // 255 = 1970 and would end at 2225, past the 2048 bytes of the sector.
               for (std::size_t m = 0; m < 7; ++m) s.replace(volume + 440 + 255 * m, 2, "\x01\xFF");
             },
             Op::Mount, volumeAt + ": partition map 7 at offset 1970 runs past the end of the descriptor"},
            {"terminator checksum", badChecksum(end), Op::Mount, checksumMessage(good, endAt, end)},
            {"file set location", tagField(fileSet, 12, l.fileSet + 1, 4), Op::Mount,
             fmt::format("{}: tag location {}, expected {}", fileSetAt, l.fileSet + 1, l.fileSet)},
            {"file entry checksum", badChecksum(entry), Op::OpenInstall, checksumMessage(good, entryAt, entry)},
            {"file entry version", tagField(entry, 2, 0, 2), Op::OpenInstall,
             entryAt + ": descriptor version 0, expected 2 or 3"},
            {"file entry location", tagField(entry, 12, install + 1, 4), Op::OpenInstall,
             fmt::format("{}: tag location {}, expected {}", entryAt, install + 1, install)},
            {"allocation descriptor cut off", [&](std::string& s) { PutU32(s, entry + 172, 12); }, Op::OpenInstall,
             entryAt + ": allocation descriptor at offset 8 is cut off (L_AD 12, 8 bytes each)"},
            // The file's only extent made the next extent of descriptors: its data is no descriptor.
            {"data extent marked as descriptors", [&](std::string& s) { s[entry + 176 + 3] |= 0xC0; }, Op::OpenInstall,
             fmt::format("UDF Allocation Extent Descriptor at block {}: tag identifier {}, expected 258",
                         GetU32(good, entry + 180), 'w' | 'x' << 8)},
            {"member checksum", badChecksum(member), Op::ListRoot, checksumMessage(good, memberAt, member)},
            {"member location", tagField(member, 12, memberBlock + 3, 4), Op::ListRoot,
             fmt::format("{}: tag location {}, expected {}", memberAt, memberBlock + 3, memberBlock)},
            {"member name past the folder data", [&](std::string& s) { s[member + 19] = static_cast<char>(200); },
             Op::ListRoot,
             fmt::format("{}: L_IU 0 and L_FI 200 run past the end of the folder data ({} bytes left)", memberAt,
                         l.rootSize - l.lastMember)},
        });
}

TEST(UDFMalformed, MkudffsImageWithOneFieldChanged) {
  // UDF 2.01: descriptor version 3, the root folder's data inside its extended file entry.
  TempDir dir;
  auto made = platform::RunProcess(
      {"mkudffs", "--new-file", "--blocksize=2048", "--media-type=hd", "--udfrev=2.01", dir / "efe.img", "4096"});
  ASSERT_TRUE(made && made->exitCode == 0) << (made ? made->err : made.error().Message());
  const std::string good = ReadText(dir / "efe.img");
  ASSERT_TRUE(Mount(good) && Mount(good)->List("/"));

  // layout() does not fit this image: it reads a plain file entry whose data lies in an extent,
  // while this root is an extended entry with its data embedded.
  std::uint32_t seq = GetU32(good, at(256) + 20), lv = seq;
  while (GetU16(good, at(lv)) != 6) ++lv;
  std::uint32_t partStart = 0;
  for (std::uint32_t s = seq; GetU16(good, at(s)) != 8; ++s) {
    if (GetU16(good, at(s)) == 5) partStart = GetU32(good, at(s) + 188);
  }
  // Offset 252 of the logical volume descriptor gives the file set's block, and offset 404 of the
  // file set gives the root entry's, both counted from partStart.
  std::uint32_t root = GetU32(good, at(partStart + GetU32(good, at(lv) + 252)) + 404);
  // In an extended entry the attribute length is at 208 and the fixed part ends at 216. The first
  // member follows the attributes directly, with no extent to look up.
  std::size_t entry = at(partStart + root), member = entry + 216 + GetU32(good, entry + 208);
  std::string entryAt = fmt::format("UDF Extended File Entry at block {}", root);
  std::string memberAt = fmt::format("UDF File Identifier Descriptor at offset 0 of the folder at block {}", root);

  // The expected checksums are read from good, so these cases do not depend on the exact bytes
  // mkudffs writes.
  check(good,
        {
            {"logical volume version", tagField(at(lv), 2, 5, 2), Op::Mount,
             fmt::format("UDF Logical Volume Descriptor at sector {}: descriptor version 5, expected 2 or 3", lv)},
            {"root entry checksum", badChecksum(entry), Op::ListRoot, checksumMessage(good, entryAt, entry)},
            // The members inside the entry name the entry's own block.
            {"member location", tagField(member, 12, root + 1, 4), Op::ListRoot,
             fmt::format("{}: tag location {}, expected {}", memberAt, root + 1, root)},
            {"member checksum", badChecksum(member), Op::ListRoot, checksumMessage(good, memberAt, member)},
        });
}
