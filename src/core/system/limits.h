// Tunables of the settings and system operations, with unit and reason.
#pragma once

#include <cstdint>

namespace olvenk::core::settingslimits {

// Largest boot loader accepted, bytes (32 MiB): wimboot and the iPXE loaders are well under
// 2 MiB; the cap keeps a wrong file from filling the boot folder.
inline constexpr std::uint64_t kMaxBootFile = 32ull << 20;
// Bytes of an upload's start read for its format check: PE headers sit within the first few
// hundred bytes of every EFI program, the Linux boot header at 0x1FE.
inline constexpr std::size_t kFormatHead = 64 << 10;
// Bytes copied from an upload per write.
inline constexpr std::size_t kCopyBuffer = 1 << 20;

}  // namespace olvenk::core::settingslimits

namespace olvenk::core {

// A restored archive entry may hold at most 1 GiB; a larger one is refused, never cut short.
inline constexpr std::uint64_t kRestoreEntryLimit = 1ull << 30;

// A disk with less than 2 GiB free fails the disk check.
inline constexpr std::uint64_t kDiskFailBelow = 2ull << 30;

// Another DHCP or PXE server counts as on the network for an hour after it was last seen
// answering: it answers only when a machine asks, and once it is switched off the warning goes
// within the hour.
inline constexpr std::chrono::hours kOtherServerWindow{1};

// A job running longer than this is stuck.
inline constexpr std::chrono::hours kStuckJobAfter{8};

// The health check warns about (and rotates) a server log over 50 MiB.
inline constexpr std::uint64_t kLogWarnAbove = 50ull << 20;

// Incidents kept.
inline constexpr std::size_t kIncidentLimit = 500;

}  // namespace olvenk::core
