// User-facing texts of the core's images area.
#pragma once

namespace olvenk::core::msg {

inline constexpr const char* kOnlyISO = "Only .iso files can be added to the ISO library";

inline constexpr const char* kISOExists = "{} is already in the ISO library";

inline constexpr const char* kCheckingInstallImage = "Checking the install image";

inline constexpr const char* kImageInUse = "Build {} uses this image. Choose another image for it first.";

// The image's copy of boot.wim that starts the agent by itself.
inline constexpr const char* kAddingAgentToBootWIM = "Adding the OLVENK agent to a copy of boot.wim";

}  // namespace olvenk::core::msg
