// Tunables of the cabinet reader.
#pragma once

#include <cstddef>
#include <cstdint>

namespace olvenk::cab {

// Largest first file the reader decodes (256 MiB). Vendor catalogs are a few MiB; the header
// can claim up to 4 GiB and a handful of MSZIP blocks can expand a thousandfold, so the claim
// is checked before anything is allocated.
inline constexpr std::uint64_t kMaxFileBytes = 256ull << 20;
// Deflate history carried from block to block in MSZIP (bytes), fixed by the format.
inline constexpr std::size_t kMSZIPWindow = 32768;

}  // namespace olvenk::cab
