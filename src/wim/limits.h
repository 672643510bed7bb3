// Tunables of the WIM metadata reader.
#pragma once

#include <cstddef>
#include <cstdint>

namespace olvenk::wim {

// Bytes of the header read in one piece (the fields used all lie inside it).
inline constexpr std::size_t kHeaderSize = 208;
// Bytes of XML metadata read at most (64 MiB): real images carry a few kilobytes per
// edition, and a damaged header must not make the reader allocate without bound.
inline constexpr std::uint64_t kMaxXMLSize = 64u << 20;

}  // namespace olvenk::wim
