// Tunables of Windows media extraction.
#pragma once

#include <chrono>
#include <cstddef>

namespace olvenk::iso {

// Bytes per copy step (4 MiB): long enough strides for disk speed, and the memory an
// extraction holds however large the install image is.
inline constexpr std::size_t kCopyChunk = 4u << 20;
// The external extraction is killed after this long (2 hours): a multi-gigabyte install
// image from a slow disk takes minutes, a hung tool must not hold a job worker for ever.
inline constexpr std::chrono::milliseconds kExternalTimeout = std::chrono::hours(2);

}  // namespace olvenk::iso
