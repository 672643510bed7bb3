// Random identifiers: record IDs and bearer tokens.
#pragma once

#include <string>

namespace olvenk::store {

// 8 random bytes in base 32 over "abcdefghijkmnpqrstuvwxyz23456789": 13 lower-case characters.
std::string NewID();
// 32 random bytes in RFC 4648 base 32, lower case, unpadded: 52 characters of a-z and 2-7.
std::string NewToken();

}  // namespace olvenk::store
