// Time::Parse on arbitrary text (times arrive in JSON from the API and from record files).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/time.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto t = olvenk::Time::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (t) {
    // What parses must format and parse back to the same instant.
    auto again = olvenk::Time::Parse(t->RFC3339());
    if (!again || !again->Equal(*t)) __builtin_trap();
  }
  return 0;
}
