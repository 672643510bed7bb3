// ReadCAB on arbitrary bytes (cabinets arrive from vendor download servers).
#include <cstddef>
#include <cstdint>

#include "drivers/cab/cabinet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A lower limit than the real one keeps each run small; the checks are the same.
  constexpr std::uint64_t kLimit = 16 << 20;
  auto got = olvenk::cab::ReadCAB(olvenk::Bytes(data, size), kLimit);
  if (got && got->data.size() > kLimit) __builtin_trap();
  return 0;
}
