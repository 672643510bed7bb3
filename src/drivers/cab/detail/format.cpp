// Checked readers of the cabinet's on-disk records.
#include "drivers/cab/detail/format.h"

#include <cstring>

#include "drivers/cab/messages.h"

namespace olvenk::cab::detail {

Result<Header> ReadHeader(const ByteView& cab) {
  auto sig = cab.str(0, 4);
  if (cab.size() < 36 || !sig || *sig != "MSCF") return Fail(msg::kNotCabinet);
  Header h;
  h.filesOffset = *cab.u32le(16);
  h.folders = *cab.u16le(26);
  h.flags = *cab.u16le(30);
  if (h.flags & kFlagReservePresent) {
    if (cab.size() < 40) return Fail(msg::kTruncatedHeader);
    h.firstFolder = 40 + std::size_t{*cab.u16le(36)};
    h.folderReserve = *cab.u8(38);
    h.dataReserve = *cab.u8(39);
  }
  if (h.flags & (kFlagPrevCabinet | kFlagNextCabinet)) return Fail(msg::kMultiPart);
  return h;
}

Result<Folder> ReadFolder(const ByteView& cab, const Header& h, std::uint16_t index) {
  if (index >= h.folders) {
    if (index == 0) return Fail(msg::kNoFolders);
    return Failf(msg::kBadFolderIndex, index, h.folders);
  }
  std::size_t off = h.firstFolder + std::size_t{index} * (8 + h.folderReserve);
  if (!cab.has(off, 8)) {
    if (index == 0) return Fail(msg::kNoFolders);
    return Failf(msg::kBadFolderIndex, index, h.folders);
  }
  return Folder{*cab.u32le(off), *cab.u16le(off + 4), *cab.u16le(off + 6)};
}

Result<File> ReadFirstFile(const ByteView& cab, const Header& h) {
  std::size_t off = h.filesOffset;
  if (!cab.has(off, 16)) return Fail(msg::kTruncatedFileTable);
  File f;
  f.size = *cab.u32le(off);
  f.folderOffset = *cab.u32le(off + 4);
  f.folder = *cab.u16le(off + 8);
  Bytes rest = cab.bytes().subspan(off + 16);
  const void* nul = std::memchr(rest.data(), 0, rest.size());
  if (!nul) return Fail(msg::kBadFileName);
  f.name.assign(reinterpret_cast<const char*>(rest.data()), static_cast<const std::uint8_t*>(nul) - rest.data());
  return f;
}

Result<DataBlock> ReadDataBlock(const ByteView& cab, std::size_t off, std::size_t reserve) {
  if (!cab.has(off, 8)) return Fail(msg::kTruncatedBlock);
  std::size_t len = *cab.u16le(off + 4);
  std::size_t start = off + 8 + reserve;
  auto data = cab.sub(start, len);
  if (!data) return Fail(msg::kTruncatedBlock);
  return DataBlock{data->bytes(), *cab.u16le(off + 6), start + len};
}

}  // namespace olvenk::cab::detail
