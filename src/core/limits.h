// Tunables of the application core, with their units and reasons.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace olvenk::core {

// The server log is started afresh at open when it has grown past 20 MiB.
inline constexpr std::uint64_t kLogRotateAtOpen = 20ull << 20;
// Stop waits this long for workers, scheduler and supervising flows before saving anyway.
inline constexpr std::chrono::milliseconds kStopWait{10000};
// The automatic server address is looked up again when it is older than this: a new DHCP
// lease on the server shows within seconds, and no boot script waits on the interface list.
inline constexpr std::chrono::seconds kAddressRefresh{5};

}  // namespace olvenk::core

namespace olvenk::core {

// A notification post gives up after 15 s in all; it runs in its own thread and is not retried.
inline constexpr std::chrono::milliseconds kNotifyTimeout{15000};
// The scheduler runs its health checks at most every 5 minutes.
inline constexpr std::chrono::seconds kHealthEvery{300};

}  // namespace olvenk::core

namespace olvenk::core {

// A restored archive entry may hold at most 1 GiB; a larger one is refused, never cut short.
inline constexpr std::uint64_t kRestoreEntryLimit = 1ull << 30;

}  // namespace olvenk::core

namespace olvenk::core {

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

namespace olvenk::core {

// wimboot is a few hundred KiB: more than 16 MiB is cut off, less than 10,000 bytes is no wimboot.
inline constexpr std::uint64_t kWimbootMax = 16ull << 20;
inline constexpr std::uint64_t kWimbootMin = 10000;

}  // namespace olvenk::core

namespace olvenk::core {

// An uploaded ISO may hold at most 32 GiB; a larger one is refused, never stored cut short.
inline constexpr std::uint64_t kISOUploadLimit = 32ull << 30;

}  // namespace olvenk::core

namespace olvenk::core {

// Devices that no deployment ever used are only what boot menus reported: the open menu records
// one per new serial, so a script asking with made-up serials could grow the table without end.
// The newest 5,000 are kept (far more than one bench sees between deployments), and none that
// was last seen over 90 days ago. Devices of a deployment are never removed this way.
inline constexpr std::size_t kUndeployedDeviceKeep = 5000;
inline constexpr std::chrono::hours kUndeployedDeviceMaxAge{24 * 90};

}  // namespace olvenk::core

namespace olvenk::core {

// A token-less check-in on the Secure Boot path is accepted this long after the DHCP and TFTP
// evidence of its boot: as long as a boot session of the iPXE path lives.
inline constexpr std::chrono::hours kSecureBootEvidenceLife{4};
// Cards and addresses the Secure Boot evidence remembers, each: far more machines than a bench
// boots in four hours, and a bound on what a flood of made-up MACs can make the table hold.
inline constexpr std::size_t kSecureBootEvidenceCap = 4096;

// Files of an image's folder on the Secure Boot path: the Windows boot manager handed out, the
// BCD of UEFI boots, and boot.wim as the boot manager names it (the copy of it that starts the
// agent is sent in its place).
inline constexpr const char* kSecureBootLoaderFile = "efi/boot/bootx64.efi";
inline constexpr const char* kUEFIBCDFile = "efi/microsoft/boot/bcd";
inline constexpr const char* kSecureBootWimName = "sources/boot.wim";

// Builds walked up from a new parent when looking for an inheritance loop: the parent and 19
// ancestors. Deeper chains are not resolved anyway, so a loop beyond them cannot matter.
inline constexpr int kParentWalk = 20;

}  // namespace olvenk::core
