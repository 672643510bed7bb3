// Tunables of the UDF reader.
#pragma once

#include <cstdint>

namespace olvenk::udf {

// Bytes per sector: the only sector and logical block size installation media use.
inline constexpr std::uint32_t kSectorSize = 2048;
// Sector of the anchor volume descriptor pointer; the other anchor copies are not read.
inline constexpr std::uint32_t kAnchorSector = 256;
// Sectors of the main volume descriptor sequence scanned at most: real sequences hold about
// six descriptors, and a damaged length must not make mounting read without end.
inline constexpr std::uint32_t kMaxVolumeDescriptors = 64;
// Bytes of directory data read at most (16 MiB): far above any real directory, and the
// bound on what a damaged image can make the reader hold in memory for one listing.
inline constexpr std::uint64_t kMaxDirectorySize = 16u << 20;
// Extents of allocation descriptors followed at most for one file. Each holds about 250 more
// extents, so this allows some 250,000, far beyond the few extents installation media record
// for a file; it bounds the sectors a damaged chain can make one open read.
inline constexpr std::uint32_t kMaxAllocationExtents = 1024;

}  // namespace olvenk::udf
