// Tunables of the application library and its update checks, with their units and reasons.
#pragma once

#include <chrono>
#include <cstdint>

namespace olvenk::core {

// An installer may hold at most 16 GiB (the content store's own limit for every caller).
inline constexpr std::uint64_t kInstallerLimit = 16ull << 30;
// Versions kept per application when its own count is missing or below 1.
inline constexpr std::int64_t kDefaultKeepVersions = 3;
// Unreferenced blobs younger than this survive garbage collection: an upload stores its blob
// before its record is written.
inline constexpr std::chrono::seconds kGarbageMinAge{3600};
// One update check (lookup and download) gives up after 2 hours.
inline constexpr std::chrono::seconds kCheckDeadline{7200};
// A download reports its progress after the first read and then every 8 MiB.
inline constexpr std::uint64_t kDownloadProgressEvery = 8ull << 20;

}  // namespace olvenk::core
