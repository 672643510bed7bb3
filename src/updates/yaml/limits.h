// Tunables of the manifest reader.
#pragma once

#include <cstddef>

namespace olvenk::yaml {

// Mappings and lists nested deeper than this are skipped with all their lines. Manifests nest
// five levels at most; the cap keeps hostile input (a staircase of keys) from exhausting the
// stack of the thread that reads it.
inline constexpr std::size_t kMaxDepth = 64;

// Mappings with more keys than this get a hash index while they are read, so a repeated key
// is found without a walk over every earlier key.
inline constexpr std::size_t kIndexFrom = 16;

}  // namespace olvenk::yaml
