// Tunables of the content store.
#pragma once

#include <cstddef>
#include <cstdint>

namespace olvenk::content {

// Every caller stores files of at most 16 GiB (installers and driver packages).
inline constexpr std::uint64_t kPutLimit = 16ull << 30;
// A piece of a copy (Put, uploads): large enough that the hash and the write run in long
// strides.
inline constexpr std::size_t kCopyBuffer = 1 << 20;
// Pieces a copy holds at once, passed from the reading thread to the hashing and the writing
// one: enough that a short stall of one does not stop the others; 4 MiB per upload in all.
inline constexpr std::size_t kCopySlots = 4;
// Names longer than this many bytes are shortened by SafeName.
inline constexpr std::size_t kMaxNameBytes = 120;

}  // namespace olvenk::content
