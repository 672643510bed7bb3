// Time::Parse on arbitrary text (times arrive in JSON from the API and from record files).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/time.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto t = olvenk::Time::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (t) {
    // Round trip: what parses formats as text that parses back to the same instant in the same
    // offset, and that text is written again unchanged.
    const std::string text = t->RFC3339();
    auto again = olvenk::Time::Parse(text);
    if (!again || !(*again == *t) || again->RFC3339() != text) __builtin_trap();
  }
  return 0;
}
