// Tunables of the content store.
#pragma once

#include <cstddef>
#include <cstdint>

namespace olvenk::content {

// Every caller stores files of at most 16 GiB (installers and driver packages).
inline constexpr std::uint64_t kPutLimit = 16ull << 30;
// Copy buffer of Put: large enough that the hash and the write run in long strides.
inline constexpr std::size_t kCopyBuffer = 1 << 20;
// Names longer than this many bytes are shortened by SafeName.
inline constexpr std::size_t kMaxNameBytes = 120;

}  // namespace olvenk::content
