// GeneratePassword: random local administrator passwords.
#pragma once

#include <string>

#include "base/error.h"
#include "deploy/random_draw.h"

namespace olvenk::deploy {

// A random password of length characters (at least 12, at most 256; requests outside are
// raised or cut) from upper case "ABCDEFGHJKLMNPQRSTUVWXYZ", lower case
// "abcdefghijkmnpqrstuvwxyz", digits "23456789" and symbols "!#%+=?@". It holds at least one
// character of each set: the first four positions take one from each, the rest from all 63,
// then the positions are shuffled. Every choice is uniform (no modulo bias).
// Fails when the random source fails; no partial password is returned.
Result<std::string> GeneratePassword(std::size_t length, const RandomFill& random);

}  // namespace olvenk::deploy
