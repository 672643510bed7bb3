// User-facing texts of the content store.
#pragma once

namespace olvenk::content::msg {

// Holds the message texts for refused or failed content operations; any {} in them is filled in
// where the error is raised.
inline constexpr const char* kInvalidHash = "invalid content hash";
inline constexpr const char* kTooLarge = "file is larger than the {} MB limit";
inline constexpr const char* kVerification = "download failed verification: expected SHA-256 {}, got {}";
inline constexpr const char* kEscapes = "path escapes content directory";

}  // namespace olvenk::content::msg
