// Decoders of the UDF descriptors, field by field through bounds-checked reads.
#include "iso/udf/detail/descriptors.h"

#include <fmt/format.h>

#include "iso/udf/limits.h"
#include "iso/udf/messages.h"

namespace olvenk::udf::detail {
namespace {

// Bytes each descriptor needs for the fixed fields the reader takes from it.
constexpr std::size_t kAnchorSize = 24;
// Ends just after the starting location, 4 bytes at 188.
constexpr std::size_t kPartitionSize = 192;
// Also the offset where the partition maps begin.
constexpr std::size_t kLogicalVolumeSize = 440;
// Covers the root directory's 16-byte long_ad at 400.
constexpr std::size_t kFileSetSize = 416;
constexpr std::size_t kFileEntrySize = 176;
constexpr std::size_t kExtendedFileEntrySize = 216;

// The parsers call this first because they dereference the fixed-field reads unchecked; a field
// added beyond n needs a larger size constant.
Status need(ByteView d, std::size_t n, const Place& place) {
  if (d.size() < n) return Failf(msg::kShort, place.Text(), d.size(), n);
  return {};
}

// Extents from a run of short (8-byte) or long (16-byte) descriptors, up to the first zero
// length or the extent of type 3 that says where the list goes on.
Status parseExtents(ByteView ads, std::size_t step, const Place& place, FileEntry& fe) {
  // Cleared first, so a continuation that has just been read is not followed again when this run
  // names no further one.
  fe.next.reset();
  for (std::size_t off = 0; off < ads.size(); off += step) {
    if (!ads.Has(off, step)) return Failf(msg::kDescriptorCut, place.Text(), off, ads.size(), step);
    // For example, raw 0x40000800 has type 1 and length 0x800 (2048): allocated but not recorded,
    // so it reads as zeros.
    std::uint32_t raw = *ads.U32le(off);
    Extent e{raw & kExtentLengthMask, *ads.U32le(off + 4), (raw >> 30) == kExtentRecorded};
    // Tested before the type, so a zero-length extent of type 3 ends the list instead of
    // continuing it.
    if (e.length == 0) break;
    if ((raw >> 30) == kExtentNext) {
      fe.next = e;
      break;
    }
    fe.extents.push_back(e);
  }
  return {};
}

}  // namespace

std::string Place::Text() const {
  // The default offset of -1 marks a descriptor that is not inside folder data; 0 is a real
  // offset, the folder's first member.
  if (offset >= 0) return fmt::format(msg::kPlaceInFolder, name, offset, unit, at);
  return fmt::format(msg::kPlace, name, unit, at);
}

std::optional<std::uint16_t> TagID(ByteView d) { return d.U16le(0); }

Status CheckTag(ByteView d, std::uint32_t location, const Place& place) {
  // Checks the length itself, so a caller that reads nothing but the tag needs no check of its
  // own.
  if (auto st = need(d, kTagSize, place); !st) return st;
  auto b = d.Span();
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < kTagSize; ++i) {
    // Byte 4 is the stored checksum and stays out of the sum, which wraps at 8 bits.
    if (i != 4) sum = static_cast<std::uint8_t>(sum + b[i]);
  }
  if (b[4] != sum) return Failf(msg::kTagChecksum, place.Text(), b[4], sum);
  std::uint16_t version = *d.U16le(2);
  if (version != 2 && version != 3) return Failf(msg::kTagVersion, place.Text(), version);
  std::uint32_t at = *d.U32le(12);
  // A well-formed tag copied from or meant for another place fails here, although its checksum is
  // right.
  if (at != location) return Failf(msg::kTagLocation, place.Text(), at, location);
  return {};
}

LongAD ParseLongAD(ByteView d, std::size_t off) {
  return LongAD{*d.U32le(off) & kExtentLengthMask, *d.U32le(off + 4), *d.U16le(off + 8)};
}

Result<Anchor> ParseAnchor(ByteView d) {
  Place place{"Anchor Volume Descriptor Pointer", "sector", kAnchorSector};
  if (auto st = need(d, kAnchorSize, place); !st) return std::unexpected(st.error());
  if (auto st = CheckTag(d, kAnchorSector, place); !st) return std::unexpected(st.error());
  return Anchor{*d.U32le(16), *d.U32le(20)};
}

Result<std::uint32_t> ParsePartitionStart(ByteView d, std::uint32_t sector) {
  Place place{"Partition Descriptor", "sector", sector};
  if (auto st = need(d, kPartitionSize, place); !st) return std::unexpected(st.error());
  if (auto st = CheckTag(d, sector, place); !st) return std::unexpected(st.error());
  return *d.U32le(188);
}

Result<LogicalVolume> ParseLogicalVolume(ByteView d, std::uint32_t sector) {
  Place place{"Logical Volume Descriptor", "sector", sector};
  if (auto st = need(d, kLogicalVolumeSize, place); !st) return std::unexpected(st.error());
  if (auto st = CheckTag(d, sector, place); !st) return std::unexpected(st.error());
  LogicalVolume lv;
  lv.blockSize = *d.U32le(212);
  lv.fileSetBlock = *d.U32le(252);
  std::uint32_t maps = *d.U32le(268);
  // Every declared map is looked at, not only the first: a metadata or virtual partition
  // usually sits behind a physical map, and its block numbers mean something else.
  std::size_t off = kLogicalVolumeSize;
  for (std::uint32_t i = 0; i < maps; ++i) {
    if (!d.Has(off, 2)) return Failf(msg::kMapPastEnd, place.Text(), i + 1, off);
    std::uint8_t type = *d.U8(off), len = *d.U8(off + 1);
    // One map of another type settles the flag, so the maps behind it are not examined.
    if (type != 1) {
      lv.otherMaps = true;
      break;
    }
    // A zero length would leave off where it is and read the same map again for every remaining
    // count.
    if (len == 0) return Failf(msg::kMapLength, place.Text(), i + 1);
    if (!d.Has(off, len)) return Failf(msg::kMapPastEnd, place.Text(), i + 1, off);
    off += len;
  }
  return lv;
}

Status CheckTerminating(ByteView d, std::uint32_t sector) {
  return CheckTag(d, sector, Place{"Terminating Descriptor", "sector", sector});
}

Result<LongAD> ParseFileSetRoot(ByteView d, std::uint32_t block) {
  Place place{"File Set Descriptor", "block", block};
  if (auto st = need(d, kFileSetSize, place); !st) return std::unexpected(st.error());
  if (auto st = CheckTag(d, block, place); !st) return std::unexpected(st.error());
  return ParseLongAD(d, 400);
}

Result<std::optional<FileIdentifier>> ParseFileIdentifier(ByteView dir, std::size_t off, std::uint32_t block,
                                                          std::uint32_t folderBlock) {
  auto rest = dir.Sub(off, dir.size() - off);
  // With fewer bytes left than a tag identifier needs, TagID is empty and differs too, so the end
  // of the data also ends the list without an error.
  if (!rest || TagID(*rest) != kTagFileIdentifier) return std::nullopt;
  Place place{"File Identifier Descriptor", "block", folderBlock, static_cast<std::int64_t>(off)};
  if (rest->size() < kFileIdentifierHeader)
    return Failf(msg::kShort, place.Text(), rest->size(), kFileIdentifierHeader);
  if (auto st = CheckTag(*rest, block, place); !st) return std::unexpected(st.error());
  std::uint8_t lfi = *rest->U8(19);
  std::uint16_t liu = *rest->U16le(36);
  // The name follows the implementation use, so this one bounds check covers both variable parts.
  auto name = rest->Sub(kFileIdentifierHeader + liu, lfi);
  if (!name) return Failf(msg::kFolderDataCut, place.Text(), liu, lfi, rest->size());
  FileIdentifier f;
  f.characteristics = *rest->U8(18);
  f.icb = ParseLongAD(*rest, 20);
  f.name = *name;
  // Rounds up to a multiple of 4: off 40, L_IU 0 and L_FI 9 end at 87, so the next descriptor is
  // at 88. Without padding after the last member this can lie past the data.
  f.next = (off + kFileIdentifierHeader + liu + lfi + 3) & ~std::size_t{3};
  return f;
}

// The two entry forms differ in where L_EA and L_AD sit and where the variable area starts.
// Choosing those three offsets by tag lets one path decode both.
Result<FileEntry> ParseFileEntry(ByteView d, std::uint32_t block) {
  auto tag = TagID(d);
  std::size_t eaAt = 0, adAt = 0, base = 0;
  FileEntry fe;
  if (tag == kTagFileEntry) {
    eaAt = 168, adAt = 172, base = kFileEntrySize;
    fe.place = Place{"File Entry", "block", block};
  } else if (tag == kTagExtendedFileEntry) {
    eaAt = 208, adAt = 212, base = kExtendedFileEntrySize;
    fe.place = Place{"Extended File Entry", "block", block};
  } else if (tag) {
    return Failf(msg::kUnexpectedTag, *tag, block);
  } else {
    return Failf(msg::kShort, Place{"File Entry", "block", block}.Text(), d.size(), kFileEntrySize);
  }
  if (auto st = need(d, base, fe.place); !st) return std::unexpected(st.error());
  if (auto st = CheckTag(d, block, fe.place); !st) return std::unexpected(st.error());
  // Held in 64 bits so that adding two 32-bit lengths from the disc cannot wrap past the bounds
  // check below.
  std::uint64_t lea = *d.U32le(eaAt);
  std::uint64_t lad = *d.U32le(adAt);
  std::uint64_t start = base + lea;
  if (start + lad > kSectorSize || !d.Has(start, lad)) return Fail(msg::kADsExceedBlock);
  ByteView ads = *d.Sub(start, lad);

  // The information length and the ICB flags have the same offsets in both forms.
  fe.infoLength = *d.U64le(56);
  fe.allocType = *d.U16le(34) & 7;
  switch (fe.allocType) {
    case 0:
    case 1:
      if (auto st = parseExtents(ads, fe.allocType == 0 ? 8 : 16, fe.place, fe); !st)
        return std::unexpected(st.error());
      break;
    // Copied, so the file's data does not depend on the sector buffer behind d.
    case 3: fe.embedded.emplace(ads.Span().begin(), ads.Span().end()); break;
    default: return Failf(msg::kAllocType, fe.allocType);
  }
  return fe;
}

Status ParseAllocationExtent(ByteView d, const Extent& at, FileEntry& fe) {
  Place place{"Allocation Extent Descriptor", "block", at.block};
  if (auto st = need(d, kAllocationExtentHeader, place); !st) return st;
  // The length check above guarantees a tag to dereference. The identifier is tested here because
  // CheckTag leaves it to its caller.
  if (auto id = *TagID(d); id != kTagAllocationExtent)
    return Failf(msg::kTagIdentifier, place.Text(), id, kTagAllocationExtent);
  if (auto st = CheckTag(d, at.block, place); !st) return st;
  std::uint32_t lad = *d.U32le(20);
  // The tightest of three limits: an extent of 100 bytes leaves room for at most 76 bytes of
  // descriptors after the 24-byte header, however large the sector is.
  std::uint64_t room = std::min<std::uint64_t>({at.length, kSectorSize, d.size()});
  if (kAllocationExtentHeader + std::uint64_t{lad} > room) return Failf(msg::kExtentADsExceed, place.Text(), lad, room);
  // Uses the step of the entry that began the list. Only types 0 and 1 reach parseExtents from
  // ParseFileEntry and can set fe.next, so anything but 0 means long descriptors here.
  return parseExtents(*d.Sub(kAllocationExtentHeader, lad), fe.allocType == 0 ? 8 : 16, place, fe);
}

}  // namespace olvenk::udf::detail
