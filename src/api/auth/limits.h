// Tunables of the sign-in throttle.
#pragma once

#include <chrono>

namespace olvenk::auth::limits {

// Wrong passwords in a row that one address may offer before it is locked: the next failure
// after these locks it.
inline constexpr int kFreeFailures = 4;
// Each failure past the free ones locks the address for one step more (1 minute at the fifth in a
// row, 2 at the sixth, ...), so guessing from one address slows to a crawl.
inline constexpr std::chrono::minutes kLockStep{1};
// All addresses together: this many sign-in attempts at once, for a bench of technicians...
inline constexpr int kGlobalBurst = 20;
// ...then one more every 3 seconds (20 a minute) while they fail. Many addresses guessing at once
// (a botnet, a spoofed subnet) get no more than that, and each attempt costs a full key derivation.
inline constexpr std::chrono::seconds kGlobalRefill{3};

}  // namespace olvenk::auth::limits
