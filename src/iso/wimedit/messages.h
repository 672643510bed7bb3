// Texts of the WIM editor ({} marks a value).
#pragma once

namespace olvenk::wimedit::msg {

inline constexpr const char* kOpen = "open {}: {}";
inline constexpr const char* kNoImage = "{} holds no image";
inline constexpr const char* kStage = "stage {}: {}";
inline constexpr const char* kAdd = "add {} to image {} of {}: {}";
inline constexpr const char* kWrite = "write {}: {}";
inline constexpr const char* kCancelled = "cancelled";

}  // namespace olvenk::wimedit::msg
