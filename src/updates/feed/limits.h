// Tunables of the package feed client.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace olvenk::feed {

// Whole-request time-out of repository requests and link probes: manifests are small, and a
// stalled host must not hold an update job for long.
inline constexpr std::chrono::milliseconds kRequestTimeout{60'000};
// Whole-request time-out of Fetch: catalogs and boot files of a few hundred MB at most.
inline constexpr std::chrono::milliseconds kFetchTimeout{300'000};
// Connection set-up (name lookup, TCP, TLS) of every request.
inline constexpr std::chrono::milliseconds kConnectTimeout{30'000};

// Bytes read of a manifest or listing body; the rest is not read (largest real ones: 100 KB).
inline constexpr std::size_t kManifestCap = 8u << 20;
// Bytes Fetch returns at most; a longer body fails rather than come back cut.
inline constexpr std::size_t kFetchCap = 256u << 20;

// Redirects followed per request.
inline constexpr long kMaxRedirects = 10;
// Newest versions WingetLatest tries before it gives up.
inline constexpr std::size_t kTriedVersions = 3;
// Longest wait for network activity before the stop token and deadline are looked at again
// (a stop request also wakes the wait at once).
inline constexpr std::chrono::milliseconds kPollInterval{1000};
// Receive buffer of a transfer: the most a reader holds between two reads is a few of these.
inline constexpr long kReceiveBuffer = 64L * 1024;

}  // namespace olvenk::feed
