// Header decoding.
#include "wim/header.h"

#include "wim/limits.h"

namespace olvenk::wim {

std::optional<Header> ParseHeader(ByteView d) {
  static constexpr std::string_view kTag("MSWIM\0\0\0", 8);
  if (d.size() < kHeaderSize || d.str(0, 8) != kTag) return std::nullopt;
  Header h;
  h.imageCount = *d.u32le(44);
  h.xmlStoredSize = *d.u64le(72) & 0x00FFFFFFFFFFFFFF;
  h.xmlFlags = *d.u8(79);
  h.xmlOffset = *d.u64le(80);
  h.xmlSize = *d.u64le(88);
  h.bootIndex = *d.u32le(120);
  return h;
}

}  // namespace olvenk::wim
