// Decoders of the UDF descriptors, field by field through bounds-checked reads.
#include "iso/udf/detail/descriptors.h"

#include "iso/udf/limits.h"
#include "iso/udf/messages.h"

namespace olvenk::udf::detail {

std::uint16_t TagID(ByteView d) { return d.u16le(0).value_or(0); }

std::optional<LongAD> ParseLongAD(ByteView d, std::size_t off) {
  auto length = d.u32le(off);
  auto block = d.u32le(off + 4);
  auto part = d.u16le(off + 8);
  if (!length || !block || !part) return std::nullopt;
  return LongAD{*length & kExtentLengthMask, *block, *part};
}

Anchor ParseAnchor(ByteView d) { return {d.u32le(16).value_or(0), d.u32le(20).value_or(0)}; }

std::uint32_t ParsePartitionStart(ByteView d) { return d.u32le(188).value_or(0); }

LogicalVolume ParseLogicalVolume(ByteView d) {
  LogicalVolume lv;
  lv.blockSize = d.u32le(212).value_or(0);
  lv.fileSetBlock = d.u32le(252).value_or(0);
  std::uint32_t maps = d.u32le(268).value_or(0);
  // Every declared map is looked at, not only the first: a metadata or virtual partition
  // usually sits behind a physical map, and its block numbers mean something else.
  std::size_t off = 440;
  for (std::uint32_t i = 0; i < maps; ++i) {
    auto type = d.u8(off);
    auto len = d.u8(off + 1);
    if (!type || !len) break;
    if (*type != 1) {
      lv.otherMaps = true;
      break;
    }
    if (*len == 0) break;
    off += *len;
  }
  return lv;
}

std::optional<LongAD> ParseFileSetRoot(ByteView d) { return ParseLongAD(d, 400); }

std::optional<FileIdentifier> ParseFileIdentifier(ByteView dir, std::size_t off) {
  auto head = dir.sub(off, kFileIdentifierHeader);
  if (!head || TagID(*head) != kTagFileIdentifier) return std::nullopt;
  std::uint8_t lfi = *head->u8(19);
  std::uint16_t liu = *head->u16le(36);
  std::size_t end = off + kFileIdentifierHeader + liu + lfi;
  auto name = dir.sub(off + kFileIdentifierHeader + liu, lfi);
  if (!name) return std::nullopt;
  FileIdentifier f;
  f.characteristics = *head->u8(18);
  f.icb = *ParseLongAD(*head, 20);
  f.name = *name;
  f.next = (end + 3) & ~std::size_t{3};
  return f;
}

namespace {

// Extents from a run of short (8-byte) or long (16-byte) descriptors, up to the first
// zero length.
std::vector<Extent> parseExtents(ByteView ads, std::size_t step) {
  std::vector<Extent> out;
  for (std::size_t off = 0; ads.has(off, step); off += step) {
    std::uint32_t length = *ads.u32le(off) & kExtentLengthMask;
    if (length == 0) break;
    out.push_back({length, *ads.u32le(off + 4)});
  }
  return out;
}

}  // namespace

Result<FileEntry> ParseFileEntry(ByteView d, std::uint32_t block) {
  std::uint16_t tag = TagID(d);
  std::size_t eaAt = 0, adAt = 0, base = 0;
  if (tag == kTagFileEntry) {
    eaAt = 168, adAt = 172, base = 176;
  } else if (tag == kTagExtendedFileEntry) {
    eaAt = 208, adAt = 212, base = 216;
  } else {
    return Failf(msg::kUnexpectedTag, tag, block);
  }
  std::uint64_t lea = d.u32le(eaAt).value_or(0);
  std::uint64_t lad = d.u32le(adAt).value_or(0);
  std::uint64_t start = base + lea;
  if (start + lad > kSectorSize || !d.has(start, lad)) return Fail(msg::kADsExceedBlock);
  ByteView ads = *d.sub(start, lad);

  FileEntry fe;
  fe.infoLength = d.u64le(56).value_or(0);
  std::uint16_t type = d.u16le(34).value_or(0) & 7;
  switch (type) {
    case 0:
      fe.extents = parseExtents(ads, 8);
      break;
    case 1:
      fe.extents = parseExtents(ads, 16);
      break;
    case 3:
      fe.embedded.emplace(ads.bytes().begin(), ads.bytes().end());
      break;
    default:
      return Failf(msg::kAllocType, type);
  }
  return fe;
}

}  // namespace olvenk::udf::detail
