// ReadCAB over the records of detail/format.h and the MSZIP decoder.
#include "drivers/cab/cabinet.h"

#include <algorithm>

#include "drivers/cab/detail/format.h"
#include "drivers/cab/detail/mszip.h"
#include "drivers/cab/messages.h"

namespace olvenk::cab {

// Takes the first file out of a cabinet held in memory. ReadCAB reads the header, folder and file
// records, checks the claimed size, then walks the folder's data blocks, each of which gives the
// offset of the next. One decoder serves the whole walk, since an MSZIP block may refer back to
// output of earlier blocks. The folder's output gathers in one string, and the file is cut out of
// it at the end.
const ErrorTag kFileTooLarge{"cabinet file too large"};

Result<CabFile> ReadCAB(Bytes bytes, std::uint64_t maxFileBytes) {
  ByteView cab(bytes);
  auto header = detail::ReadHeader(cab);
  if (!header) return Fail(header.error());
  // The first folder must exist even when the first file lives in another one.
  auto first = detail::ReadFolder(cab, *header, 0);
  if (!first) return Fail(first.error());
  auto file = detail::ReadFirstFile(cab, *header);
  if (!file) return Fail(file.error());
  auto folder = file->folder == 0 ? first : detail::ReadFolder(cab, *header, file->folder);
  if (!folder) return Fail(folder.error());

  // Bytes ahead of the file in its folder must be decoded too, so they count against the limit.
  // The sum is 64-bit because two 32-bit fields could wrap.
  std::uint64_t need = std::uint64_t{file->folderOffset} + file->size;
  if (need > maxFileBytes) return Fail(Error(fmt::format(msg::kTooLarge, need, maxFileBytes), 0, &kFileTooLarge));
  unsigned type = folder->compression & 0x0f;
  if (type != detail::kCompressNone && type != detail::kCompressMSZIP && need > 0) {
    return Failf(msg::kNeedsTool, type);
  }

  std::string out;
  // Stored blocks never outgrow the cabinet and MSZIP blocks hold at most 32 KiB each.
  std::uint64_t bound = type == detail::kCompressNone ? bytes.size() : std::uint64_t{folder->blocks} * kMSZIPWindow;
  out.reserve(static_cast<std::size_t>(std::min(need, bound)));
  detail::MSZIPDecoder mszip;
  std::size_t off = folder->dataOffset;
  for (unsigned i = 0; i < folder->blocks && out.size() < need; ++i) {
    auto block = detail::ReadDataBlock(cab, off, header->dataReserve);
    if (!block) return Fail(block.error());
    off = block->end;
    if (type == detail::kCompressNone) {
      out.append(reinterpret_cast<const char*>(block->data.data()), block->data.size());
      continue;
    }
    // Decode tests the signature as well, but a failure there would be wrapped with the block
    // number instead of being reported as it is.
    if (!detail::MSZIPDecoder::HasSignature(block->data)) return Fail(msg::kBadMSZIP);
    auto st = mszip.Decode(block->data, block->uncompressed, out);
    if (!st) return Wrapf(st.error(), msg::kMSZIPBlock, i);
  }
  if (out.size() < need) return Fail(msg::kEndedEarly);
  // The last block may run past the file. With folderOffset 1000 and size 500, a 32768-byte output
  // is cut to 1500 and then loses its first 1000 bytes.
  out.resize(static_cast<std::size_t>(need));
  out.erase(0, file->folderOffset);
  return CabFile{std::move(file->name), std::move(out)};
}

}  // namespace olvenk::cab
