// The multipart reader on arbitrary upload bodies (they come straight from the network).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "api/http/multipart.h"
#include "../api/http/drip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::size_t step = 1 + data[0] % 64;
  olvenk::http::testing::DripReader body(std::string(reinterpret_cast<const char*>(data + 1), size - 1), step);
  olvenk::http::MultipartReader mr(body, "b0undary");
  // Small reads go through the reader's buffer; large ones take the body straight in.
  static std::string large(70000, '\0');
  char small[97];
  std::span<char> buf = data[0] & 0x80 ? std::span<char>(large) : std::span<char>(small);
  for (int parts = 0; parts < 1000; parts++) {
    auto p = mr.NextPart();
    if (!p || !*p) break;
    std::size_t total = 0;
    for (;;) {
      auto n = mr.Part().Read(buf);
      if (!n || *n == 0) break;
      total += *n;
      if (total > size) __builtin_trap();  // a part can never be longer than the body
    }
  }
  return 0;
}
