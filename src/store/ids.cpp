// Record IDs and tokens from the kernel's random source.
#include "store/ids.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "platform/random.h"

namespace olvenk::store {
namespace {

std::string base32(std::span<const std::uint8_t> data, const char* alphabet) {
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::uint8_t b : data) {
    buffer = (buffer << 8) | b;
    bits += 8;
    while (bits >= 5) {
      out.push_back(alphabet[(buffer >> (bits - 5)) & 31]);
      bits -= 5;
    }
  }
  if (bits > 0) out.push_back(alphabet[(buffer << (5 - bits)) & 31]);
  return out;
}

template <std::size_t N>
std::array<std::uint8_t, N> randomBytes() {
  std::array<std::uint8_t, N> b{};
  // Without a working random source no identifier or token can be trusted: in every build the
  // program stops rather than hand out zeros.
  if (auto st = platform::RandomBytes(b); !st) {
    std::fprintf(stderr, "olvenk: the kernel's random source failed: %s\n", st.error().Message().c_str());
    std::abort();
  }
  return b;
}

}  // namespace

std::string NewID() { return base32(randomBytes<8>(), "abcdefghijkmnpqrstuvwxyz23456789"); }

std::string NewToken() { return base32(randomBytes<32>(), "abcdefghijklmnopqrstuvwxyz234567"); }

}  // namespace olvenk::store
