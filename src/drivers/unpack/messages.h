// User-facing texts of cabinet unpacking through external tools.
#pragma once

namespace olvenk::unpack::msg {

inline constexpr const char* kNoTool = "no cabinet tool available (tried {})";
inline constexpr const char* kNoFiles = "cabinet extraction produced no files";
inline constexpr const char* kTempFolder = "cabinet temporary folder";
inline constexpr const char* kFileTooLarge = "extracted file {} is over the {}-byte limit";

}  // namespace olvenk::unpack::msg
