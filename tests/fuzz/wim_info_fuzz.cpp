// The WIM metadata reader on damaged files: the header and the XML resource must never
// crash it, hang it or make it allocate more than the file holds.
#include <cstddef>
#include <cstdint>

#include "base/bytes.h"
#include "wim/info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  olvenk::MemorySource src(olvenk::Bytes(data, size));
  (void)olvenk::wim::Read(src);
  return 0;
}
