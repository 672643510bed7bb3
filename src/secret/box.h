// Box: AES-256-GCM sealing of secrets at rest ("enc:v1:" text) and bearer-token digests.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace olvenk::secret {

inline constexpr std::string_view kPrefix = "enc:v1:";

class Box {
 public:
  // Reads the 32-byte key at path, creating it (mode 0600, folder 0700) when missing.
  static Result<Box> LoadOrCreate(const std::string& path);
  // A box over a given key (tests).
  static Box WithKey(const std::array<std::uint8_t, 32>& key);

  // Seals plain text; empty and already sealed values come back unchanged.
  std::string Seal(std::string_view plain) const;
  // Opens sealed text; a value without the prefix comes back unchanged.
  Result<std::string> Open(std::string_view text) const;

 private:
  std::array<std::uint8_t, 32> key_{};
};

// SHA-256 of the token as 64 lower-case hexadecimal digits.
std::string HashToken(std::string_view token);

// Standard base64 without padding, and its decoder (accepts padded input too).
std::string Base64Raw(std::string_view data);
// With allowPadding false, any "=" is an error (the unpadded form only).
Result<std::string> DecodeBase64Raw(std::string_view text, bool allowPadding = true);

}  // namespace olvenk::secret
