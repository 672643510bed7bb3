// User-facing texts of the WIM metadata reader.
#pragma once

namespace olvenk::wim::msg {

// Holds the texts the WIM reader fails with: format strings whose {} fields are filled by
// position, and plain texts or prefixes without fields. Arguments must come in the order the
// sentence reads, so whoever rewords a text has to check its call in header.cpp or info.cpp too.
inline constexpr const char* kReadHeader = "read WIM header";
inline constexpr const char* kNotWIM = "not a WIM or ESD file";
// Takes the magic as hex, since the bytes of a foreign file may not be printable.
inline constexpr const char* kMagic = "not a WIM or ESD file: magic {}";
inline constexpr const char* kHeaderShort = "WIM header: {} bytes, expected {}";
inline constexpr const char* kHeaderSize = "WIM header: header size {}, expected {}";
// The # adds the 0x prefix, so 69120 shows as 0x10e00, in the same form as the expected values.
inline constexpr const char* kVersion = "WIM header: version {:#x}, expected 0x10d00 or 0xe00";
inline constexpr const char* kCompressionKind =
    "WIM header: flags {:#x} mark the file compressed but name no known compression kind";
inline constexpr const char* kPartNumber = "WIM header: part number {} of {}";
inline constexpr const char* kImageCount = "WIM header: image count {}";
inline constexpr const char* kBootIndex = "WIM header: boot index {}, image count {}";
// The first field is the resource's name, such as "lookup table".
inline constexpr const char* kResourcePastEnd =
    "WIM header: {} resource at offset {} lies past the end of the file (size {})";
inline constexpr const char* kResourceTooLarge =
    "WIM header: {} resource of {} bytes is larger than the file (size {})";
inline constexpr const char* kResourceSizes =
    "WIM header: {} resource is stored uncompressed in {} bytes, but its original size is {}";
inline constexpr const char* kCompressedXML = "compressed XML data is not supported";
inline constexpr const char* kXMLSize = "WIM XML data is missing or too large";
inline constexpr const char* kXMLByteOrder = "WIM XML: byte-order mark {}, expected fffe (UTF-16LE)";
inline constexpr const char* kXMLNotUTF16 = "WIM XML: the data begins with bytes {}, not with UTF-16LE text";
inline constexpr const char* kXMLImages = "WIM XML: the header counts {} images, the XML data lists {}";
inline constexpr const char* kReadXML = "read WIM XML";
// Only a prefix: Read adds the parser's description and the offset.
inline constexpr const char* kParseXML = "parse WIM XML";

}  // namespace olvenk::wim::msg
