// Tunables of the Windows layer.
#pragma once

#include <chrono>
#include <cstddef>

namespace olvenk::winsys::limits {

// Pause between two network probes: quick enough for a technician, slow enough not to flood DHCP.
inline constexpr std::chrono::seconds kNetworkProbeEvery{3};
// Output kept from one program run (bytes): tool logs are short; installers can be chatty.
inline constexpr std::size_t kRunOutputMax = 8 << 20;
// Lines typed ahead at the console that wait for the page logic.
inline constexpr std::size_t kTypedLines = 8;
// \\.\PhysicalDrive numbers looked at: numbers are not always contiguous (a disk taken away
// leaves a gap), and no bench machine comes near this many.
inline constexpr int kPhysicalDrives = 64;
// HTTP time-outs: resolving and connecting on a LAN is quick; a body may stall while the server
// reads a cold disk.
inline constexpr std::chrono::seconds kHttpConnect{30};
inline constexpr std::chrono::seconds kHttpReceive{120};

}  // namespace olvenk::winsys::limits
