// User-facing texts of the application core.
#pragma once

namespace olvenk::core::msg {

inline constexpr const char* kJobInterrupted = "Interrupted by a server restart. Start it again.";
inline constexpr const char* kImportInterrupted =
    "Import was interrupted by a server restart. Delete this image and import it again.";

}  // namespace olvenk::core::msg
