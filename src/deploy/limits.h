// Tunables of the deployment engine, with their units and reasons.
#pragma once

#include <cstddef>

namespace olvenk::deploy {

// A build chain holds at most 17 builds (the build and 16 ancestors); farther ancestors are
// ignored, which bounds the work of a resolution whatever the records say.
inline constexpr std::size_t kMaxChain = 17;

// Windows computer names (NetBIOS) hold at most 15 characters.
inline constexpr std::size_t kComputerNameMax = 15;
// Random characters behind "PC-" when a pattern gives no usable name.
inline constexpr std::size_t kFallbackNameRandom = 6;
// Random characters of the {RAND} naming token.
inline constexpr std::size_t kRandToken = 4;

// Generated passwords are never shorter than 12 characters (smaller requests are raised);
// the plan asks for 16.
inline constexpr std::size_t kMinPassword = 12;
inline constexpr std::size_t kPlanPassword = 16;
// Longer requests are cut to 256 characters: one random byte chooses each shuffle position.
inline constexpr std::size_t kMaxPassword = 256;

// Random bytes fetched from the source at once when drawing characters.
inline constexpr std::size_t kRandomChunk = 64;

// A draw gives up after this many rejected bytes in a row: fewer than half of all bytes are
// ever rejected, so only a broken source (one giving the same byte forever) gets there.
inline constexpr std::size_t kMaxRejected = 1000;

}  // namespace olvenk::deploy
