// User-facing texts of the vendor catalog readers.
#pragma once

namespace olvenk::catalog::msg {

inline constexpr const char* kDellCatalog = "Dell catalog";
inline constexpr const char* kHPCatalog = "HP catalog";
inline constexpr const char* kLenovoCatalog = "Lenovo catalog";
// The cause wrapped by the three above.
inline constexpr const char* kXMLSyntax = "XML syntax error at byte {}: {}";
inline constexpr const char* kOutOfMemory = "out of memory";

}  // namespace olvenk::catalog::msg
