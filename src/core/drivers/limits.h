// Tunables of the driver packs and vendor catalogs, with their units and reasons.
#pragma once

#include <chrono>
#include <cstdint>

namespace olvenk::core {

// One vendor catalog download may take 15 minutes in all (the fetch itself gives up after 5).
inline constexpr std::chrono::milliseconds kCatalogDeadline{900'000};
// A driver pack download may take 4 hours: packs run to several GiB over slow links.
inline constexpr std::chrono::milliseconds kPackDeadline{14'400'000};
// A pack (download or upload) may hold at most 16 GiB; more is refused, never cut short.
inline constexpr std::uint64_t kPackLimit = 16ull << 30;
// Download progress is reported after the first read and then every 16 MiB.
inline constexpr std::uint64_t kPackProgressEvery = 16ull << 20;
// Catalog searches give at most 200 entries per vendor and 200 in all.
inline constexpr int kCatalogSearchLimit = 200;
// A pack keeps at most 3 versions after a download, besides those in production or pilot.
inline constexpr std::size_t kPackVersionsKept = 3;
// Devices seen within the last 30 days count for the list of models without packs.
inline constexpr std::chrono::hours kUnknownModelWindow{30 * 24};

}  // namespace olvenk::core
