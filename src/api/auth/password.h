// The access password's hash: "pbkdf2-sha256$<iterations>$<salt>$<key>" (PBKDF2-HMAC-SHA-256).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace olvenk::auth {

inline constexpr int kIterations = 600000;
inline constexpr int kMinIterations = 1000;

// A new hash with a fresh 16-byte salt; refuses passwords under 8 bytes.
Result<std::string> HashPassword(std::string_view password);
// True when password matches hash; any malformed hash gives false. Constant-time comparison.
bool CheckPassword(std::string_view password, std::string_view hash);

}  // namespace olvenk::auth
