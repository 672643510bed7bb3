// User-facing texts of the cabinet reader.
#pragma once

namespace olvenk::cab::msg {

// Keeps the cabinet reader's error texts together, some fixed and some fmt patterns. The {} places
// are filled by position, so their number and order must match the calls: kBadFolderIndex takes
// the index and then the folder count.
inline constexpr const char* kNotCabinet = "not a cabinet file";
inline constexpr const char* kTruncatedHeader = "truncated cabinet header";
inline constexpr const char* kMultiPart = "multi-part cabinets are not supported";
inline constexpr const char* kNoFolders = "cabinet has no folders";
inline constexpr const char* kTruncatedFileTable = "truncated file table";
inline constexpr const char* kBadFileName = "bad file name in cabinet";
inline constexpr const char* kBadFolderIndex = "file in cabinet names folder {} of {}";
inline constexpr const char* kTruncatedBlock = "truncated data block";
inline constexpr const char* kBadMSZIP = "bad MSZIP block";
// Put around the decoder's cause; the third block is reported as 2.
inline constexpr const char* kMSZIPBlock = "MSZIP block {}";
inline constexpr const char* kNeedsTool = "cabinet compression type {} needs an external tool";
inline constexpr const char* kEndedEarly = "cabinet ended early";
// The first number includes the bytes ahead of the file in its folder, so it can exceed the file's
// own size.
inline constexpr const char* kTooLarge = "cabinet file of {} bytes is over the {}-byte limit";
// Causes inside "MSZIP block %d: %w".
inline constexpr const char* kUnexpectedEOF = "unexpected EOF";
// Used only when zlib leaves no text of its own.
inline constexpr const char* kCorruptDeflate = "corrupt deflate data";
// Also reported when resetting the stream or setting its dictionary fails.
inline constexpr const char* kInflateInit = "inflate init failed";
inline constexpr const char* kOutOfMemory = "out of memory";

}  // namespace olvenk::cab::msg
