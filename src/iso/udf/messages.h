// User-facing texts of the UDF reader.
#pragma once

namespace olvenk::udf::msg {

inline constexpr const char* kNoAnchor = "no UDF anchor found (not a UDF image)";
inline constexpr const char* kMetadataPartition = "UDF metadata partitions are not supported by the built-in reader";
inline constexpr const char* kIncomplete = "UDF volume descriptors are incomplete";
inline constexpr const char* kBlockSize = "unsupported UDF block size {}";
inline constexpr const char* kNoFileSet = "UDF file set descriptor not found";
inline constexpr const char* kUnexpectedTag = "unexpected UDF tag {} at block {}";
inline constexpr const char* kADsExceedBlock = "UDF allocation descriptors exceed one block";
inline constexpr const char* kAllocType = "unsupported UDF allocation type {}";
inline constexpr const char* kDirTooLarge = "directory too large";
inline constexpr const char* kNotExist = "file does not exist";
inline constexpr const char* kNotDir = "{}: not a directory";
inline constexpr const char* kIsDir = "{} is a directory";
inline constexpr const char* kClosed = "UDF image is closed";

}  // namespace olvenk::udf::msg
