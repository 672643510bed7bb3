// DecodeLeases on arbitrary text (a lease file may be damaged in any way), and the lease table
// over whatever it accepts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "boot/dhcp/lease_file.h"
#include "boot/dhcp/lease_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto leases = olvenk::dhcp::DecodeLeases(text);
  if (!leases) return 0;
  // What was accepted writes back to the same leases.
  auto again = olvenk::dhcp::DecodeLeases(olvenk::dhcp::EncodeLeases(*leases));
  if (!again || *again != *leases) __builtin_trap();
  olvenk::dhcp::LeaseTable t;
  t.Restore(*leases);
  if (t.Size() != leases->size()) __builtin_trap();
  const olvenk::dhcp::LeasePool pool{0x0a000001, 0x0a000010, 0x0a000005};
  for (char c = 'a'; c <= 'z'; ++c) {
    auto got = t.Acquire(std::string(1, c), pool, 1'700'000'000, 1'700'003'600);
    if (got && (got->v < pool.First || got->v > pool.Last || got->v == *pool.Skip)) __builtin_trap();
  }
  return 0;
}
