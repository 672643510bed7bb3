// Checked readers of the cabinet's on-disk records.
#include "drivers/cab/detail/format.h"

#include <cstring>

#include "drivers/cab/messages.h"

namespace olvenk::cab::detail {

// Turns offsets in the raw cabinet into records, checking bounds before the fields are read so
// that a cut-off cabinet gives an error. ReadHeader comes first: its folder start and reserve
// sizes place what ReadFolder and ReadDataBlock read, and its file offset leads ReadFirstFile.
// ReadDataBlock returns the offset just past its block, from which the caller reads the next one.
Result<Header> ReadHeader(const ByteView& cab) {
  auto sig = cab.Str(0, 4);
  if (cab.size() < 36 || !sig || *sig != "MSCF") return Fail(msg::kNotCabinet);
  Header h;
  h.filesOffset = *cab.U32le(16);
  h.folders = *cab.U16le(26);
  h.flags = *cab.U16le(30);
  if (h.flags & kFlagReservePresent) {
    // The 36-byte check above does not cover the four bytes of reserve sizes. A header reserve of
    // 20 puts the first folder at 60.
    if (cab.size() < 40) return Fail(msg::kTruncatedHeader);
    h.firstFolder = 40 + std::size_t{*cab.U16le(36)};
    h.folderReserve = *cab.U8(38);
    h.dataReserve = *cab.U8(39);
  }
  if (h.flags & (kFlagPrevCabinet | kFlagNextCabinet)) return Fail(msg::kMultiPart);
  return h;
}

Result<Folder> ReadFolder(const ByteView& cab, const Header& h, std::uint16_t index) {
  if (index >= h.folders) {
    if (index == 0) return Fail(msg::kNoFolders);
    return Failf(msg::kBadFolderIndex, index, h.folders);
  }
  // With firstFolder 36 and a folder reserve of 4, entry 2 starts at 36 + 2 * 12 = 60.
  std::size_t off = h.firstFolder + std::size_t{index} * (8 + h.folderReserve);
  if (!cab.Has(off, 8)) {
    if (index == 0) return Fail(msg::kNoFolders);
    return Failf(msg::kBadFolderIndex, index, h.folders);
  }
  return Folder{*cab.U32le(off), *cab.U16le(off + 4), *cab.U16le(off + 6)};
}

Result<File> ReadFirstFile(const ByteView& cab, const Header& h) {
  std::size_t off = h.filesOffset;
  if (!cab.Has(off, 16)) return Fail(msg::kTruncatedFileTable);
  File f;
  f.size = *cab.U32le(off);
  f.folderOffset = *cab.U32le(off + 4);
  f.folder = *cab.U16le(off + 8);
  Bytes rest = cab.Span().subspan(off + 16);
  // The search ends with the cabinet, so a name without a zero byte is refused instead of being
  // read past the buffer.
  const void* nul = std::memchr(rest.data(), 0, rest.size());
  if (!nul) return Fail(msg::kBadFileName);
  f.name.assign(reinterpret_cast<const char*>(rest.data()), static_cast<const std::uint8_t*>(nul) - rest.data());
  return f;
}

Result<DataBlock> ReadDataBlock(const ByteView& cab, std::size_t off, std::size_t reserve) {
  if (!cab.Has(off, 8)) return Fail(msg::kTruncatedBlock);
  std::size_t len = *cab.U16le(off + 4);
  // For a block at 100 with reserve 4 and length 50, the data starts at 112 and the block ends at
  // 162.
  std::size_t start = off + 8 + reserve;
  auto data = cab.Sub(start, len);
  if (!data) return Fail(msg::kTruncatedBlock);
  return DataBlock{data->Span(), *cab.U16le(off + 6), start + len};
}

}  // namespace olvenk::cab::detail
