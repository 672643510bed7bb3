// Header: the fixed WIM (and ESD) file header fields the metadata reader uses.
#pragma once

#include <cstdint>
#include <optional>

#include "base/bytes.h"

namespace olvenk::wim {

// WIM header (little-endian, the first 208 bytes of the file):
//    0  8 bytes  image tag "MSWIM\0\0\0"
//   44  uint32   image count
//   72  7 bytes  XML resource: stored size (56 bits)
//   79  uint8    XML resource: flags (0x04 compressed)
//   80  uint64   XML resource: offset in the file
//   88  uint64   XML resource: uncompressed size
//  120  uint32   boot index
struct Header {
  std::uint32_t imageCount = 0;
  std::uint64_t xmlStoredSize = 0;
  std::uint8_t xmlFlags = 0;
  std::uint64_t xmlOffset = 0;
  std::uint64_t xmlSize = 0;
  std::uint32_t bootIndex = 0;

  static constexpr std::uint8_t kFlagCompressed = 0x04;
  // The length of the XML data: the uncompressed size, else the stored size.
  std::uint64_t xmlLength() const { return xmlSize != 0 ? xmlSize : xmlStoredSize; }
};

// The header fields, or nullopt when the image tag is wrong or d is shorter than 208 bytes.
std::optional<Header> ParseHeader(ByteView d);

}  // namespace olvenk::wim
