// Header: the fixed WIM (and ESD) file header, decoded and checked field by field.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "base/error.h"

namespace olvenk::wim {

// Resource header (24 bytes): where one resource lies in the file and in what form.
//    0  7 bytes  stored size (56 bits): the bytes the resource takes up in the file
//    7  uint8    flags (0x01 free, 0x02 metadata, 0x04 compressed, 0x08 spanned, 0x10 solid)
//    8  uint64   offset of the resource in the file
//   16  uint64   original (uncompressed) size
struct ResourceHeader {
  std::uint64_t storedSize = 0;
  std::uint8_t flags = 0;
  std::uint64_t offset = 0;
  std::uint64_t originalSize = 0;

  static constexpr std::uint8_t kFlagCompressed = 0x04;
  static constexpr std::uint8_t kFlagSolid = 0x10;  // part of a solid block: compressed too
  bool Compressed() const { return (flags & (kFlagCompressed | kFlagSolid)) != 0; }
  bool Absent() const { return storedSize == 0 && offset == 0 && originalSize == 0; }
};

// WIM header (little-endian, the first 208 bytes of the file):
//    0  8 bytes   magic "MSWIM\0\0\0"
//    8  uint32    header size (208)
//   12  uint32    version: 0x10d00, or 0xe00 for files with solid resources (ESD files)
//   16  uint32    flags: 0x02 compressed, with its kind in 0x20000 XPRESS, 0x40000 LZX,
//                 0x80000 LZMS or 0x200000 XPRESS (new form); the other bits do not matter here
//   20  uint32    chunk size (not used)
//   24  16 bytes  GUID (not used)
//   40  uint16    part number (from 1)
//   42  uint16    total parts
//   44  uint32    image count
//   48  24 bytes  lookup table resource
//   72  24 bytes  XML data resource
//   96  24 bytes  boot metadata resource
//  120  uint32    boot index (0: no bootable image)
//  124  24 bytes  integrity table resource
//  148  60 bytes  unused
struct Header {
  std::uint32_t headerSize = 0;
  std::uint32_t version = 0;
  std::uint32_t flags = 0;
  std::uint16_t partNumber = 0;
  std::uint16_t totalParts = 0;
  std::uint32_t imageCount = 0;
  ResourceHeader lookupTable;
  ResourceHeader xml;
  ResourceHeader bootMetadata;
  std::uint32_t bootIndex = 0;
  ResourceHeader integrity;

  static constexpr std::uint32_t kVersion = 0x10d00;
  static constexpr std::uint32_t kVersionSolid = 0xe00;
  static constexpr std::uint32_t kFlagCompression = 0x02;
  static constexpr std::uint32_t kCompressionKinds = 0x20000 | 0x40000 | 0x80000 | 0x200000;

  // The length of the XML data: the original size, else the stored size.
  std::uint64_t XmlLength() const { return xml.originalSize != 0 ? xml.originalSize : xml.storedSize; }
};

// Decodes the header at the start of d (at least 208 bytes of a file of fileSize bytes) and
// checks every field the metadata reader relies on, failing with a message that names the
// field and its value: "not a WIM or ESD file: magic <hex>", "WIM header: header size 200,
// expected 208", "WIM header: version ...", a compressed file of no known kind, "WIM header:
// part number 0 of 1", "WIM header: image count 0", a boot index beyond the image count, a
// resource that starts past the end of the file or is larger than it, an uncompressed
// resource whose two sizes differ, "compressed XML data is not supported" and "WIM XML data
// is missing or too large" (length 0 or over 64 MiB). A resource whose end runs past the end
// of the file is accepted: the file may have been cut short, and the XML data then reads as
// if the missing bytes were zero.
Result<Header> ParseHeader(ByteView d, std::uint64_t fileSize);

}  // namespace olvenk::wim
