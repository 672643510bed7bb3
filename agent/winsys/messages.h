// The texts of the Windows layer.
#pragma once

namespace olvenk::winsys::msg {

inline constexpr const char* kDiskpartExit = "diskpart exited with code {}";
inline constexpr const char* kUnknownRoot = "unknown registry root in {}";
inline constexpr const char* kTimedOut = "timed out";

}  // namespace olvenk::winsys::msg
