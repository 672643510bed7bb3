// User-facing texts of the WIM metadata reader.
#pragma once

namespace olvenk::wim::msg {

inline constexpr const char* kReadHeader = "read WIM header";
inline constexpr const char* kNotWIM = "not a WIM or ESD file";
inline constexpr const char* kCompressedXML = "compressed XML data is not supported";
inline constexpr const char* kXMLSize = "WIM XML data is missing or too large";
inline constexpr const char* kReadXML = "read WIM XML";
inline constexpr const char* kParseXML = "parse WIM XML";

}  // namespace olvenk::wim::msg
