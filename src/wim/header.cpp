// Header decoding and its checks, in the order of the fields.
#include "wim/header.h"

#include "base/strings.h"
#include "wim/limits.h"
#include "wim/messages.h"

namespace olvenk::wim {
namespace {

constexpr std::string_view kMagic("MSWIM\0\0\0", 8);

// d holds the whole header: every read below lies inside it.
ResourceHeader resource(ByteView d, std::size_t off) {
  ResourceHeader r;
  r.storedSize = *d.U64le(off) & 0x00FFFFFFFFFFFFFF;
  r.flags = *d.U8(off + 7);
  r.offset = *d.U64le(off + 8);
  r.originalSize = *d.U64le(off + 16);
  return r;
}

// Where a resource lies, against the file. Its end may run past the end of the file (a file
// cut short); its start may not, and it cannot be larger than the whole file.
Status checkPlace(const ResourceHeader& r, const char* name, std::uint64_t fileSize) {
  if (r.Absent()) return {};
  if (r.offset > fileSize) return Failf(msg::kResourcePastEnd, name, r.offset, fileSize);
  if (r.storedSize > fileSize) return Failf(msg::kResourceTooLarge, name, r.storedSize, fileSize);
  if (!r.Compressed() && r.originalSize != 0 && r.originalSize != r.storedSize) {
    return Failf(msg::kResourceSizes, name, r.storedSize, r.originalSize);
  }
  return {};
}

}  // namespace

Result<Header> ParseHeader(ByteView d, std::uint64_t fileSize) {
  if (d.size() < kHeaderSize) return Failf(msg::kHeaderShort, d.size(), kHeaderSize);
  if (*d.Str(0, 8) != kMagic) return Failf(msg::kMagic, HexEncode(*d.Str(0, 8)));
  Header h;
  h.headerSize = *d.U32le(8);
  h.version = *d.U32le(12);
  h.flags = *d.U32le(16);
  h.partNumber = *d.U16le(40);
  h.totalParts = *d.U16le(42);
  h.imageCount = *d.U32le(44);
  h.lookupTable = resource(d, 48);
  h.xml = resource(d, 72);
  h.bootMetadata = resource(d, 96);
  h.bootIndex = *d.U32le(120);
  h.integrity = resource(d, 124);

  if (h.headerSize != kHeaderSize) return Failf(msg::kHeaderSize, h.headerSize, kHeaderSize);
  if (h.version != Header::kVersion && h.version != Header::kVersionSolid) return Failf(msg::kVersion, h.version);
  if ((h.flags & Header::kFlagCompression) && !(h.flags & Header::kCompressionKinds)) {
    return Failf(msg::kCompressionKind, h.flags);
  }
  if (h.partNumber == 0 || h.partNumber > h.totalParts) return Failf(msg::kPartNumber, h.partNumber, h.totalParts);
  if (h.imageCount == 0) return Failf(msg::kImageCount, h.imageCount);
  if (h.bootIndex > h.imageCount) return Failf(msg::kBootIndex, h.bootIndex, h.imageCount);
  if (auto st = checkPlace(h.lookupTable, "lookup table", fileSize); !st) return std::unexpected(st.error());
  if (auto st = checkPlace(h.bootMetadata, "boot metadata", fileSize); !st) return std::unexpected(st.error());
  if (auto st = checkPlace(h.integrity, "integrity table", fileSize); !st) return std::unexpected(st.error());
  // The XML data is read as it is stored: it must be neither compressed nor of a length the
  // reader refuses to hold.
  if (h.xml.Compressed()) return Fail(msg::kCompressedXML);
  if (h.XmlLength() == 0 || h.XmlLength() > kMaxXMLSize) return Fail(msg::kXMLSize);
  if (auto st = checkPlace(h.xml, "XML data", fileSize); !st) return std::unexpected(st.error());
  return h;
}

}  // namespace olvenk::wim
