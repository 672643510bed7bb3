// User-facing texts of the settings and system operations.
#pragma once

namespace olvenk::core::settingsmsg {

// A boot loader upload over the size cap (the old loader stays).
inline constexpr const char* kBootFileTooLarge = "Boot files can be at most 32 MB";

}  // namespace olvenk::core::settingsmsg
