// Tunables, with their units and reasons, of the core's boot area.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace olvenk::core {

// The automatic server address is looked up again when it is older than this: a new DHCP
// lease on the server shows within seconds, and no boot script waits on the interface list.
inline constexpr std::chrono::seconds kAddressRefresh{5};

// wimboot is a few hundred KiB: more than 16 MiB is cut off, less than 10,000 bytes is no wimboot.
inline constexpr std::uint64_t kWimbootMax = 16ull << 20;

inline constexpr std::uint64_t kWimbootMin = 10000;

// Devices that no deployment ever used are only what boot menus reported: the open menu records
// one per new serial, so a script asking with made-up serials could grow the table without end.
// The newest 5,000 are kept (far more than one bench sees between deployments), and none that
// was last seen over 90 days ago. Devices of a deployment are never removed this way.
inline constexpr std::size_t kUndeployedDeviceKeep = 5000;

inline constexpr std::chrono::hours kUndeployedDeviceMaxAge{24 * 90};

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

}  // namespace olvenk::core
