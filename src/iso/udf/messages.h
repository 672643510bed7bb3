// User-facing texts of the UDF reader.
#pragma once

namespace olvenk::udf::msg {

// Texts for the UDF reader's errors, most of them format strings whose {} are filled in order by
// the caller's arguments, so a placeholder that is added, dropped or moved has to be matched at
// the call. Place texts come first: their result is the leading {} of the descriptor and
// extent-chain faults, which add the field and its value.
inline constexpr const char* kNoAnchor = "no UDF anchor found (not a UDF image)";
// Returned during the scan of the descriptor sequence, so it comes before kIncomplete can be
// reached.
inline constexpr const char* kMetadataPartition = "UDF metadata partitions are not supported by the built-in reader";
inline constexpr const char* kIncomplete = "UDF volume descriptors are incomplete";
inline constexpr const char* kBlockSize = "unsupported UDF block size {}";
inline constexpr const char* kNoFileSet = "UDF file set descriptor not found";
inline constexpr const char* kUnexpectedTag = "unexpected UDF tag {} at block {}";
inline constexpr const char* kADsExceedBlock = "UDF allocation descriptors exceed one block";
inline constexpr const char* kAllocType = "unsupported UDF allocation type {}";
inline constexpr const char* kDirTooLarge = "directory too large";
inline constexpr const char* kNotExist = "file does not exist";
// Takes the caller's whole path, not the part that is a file: with a.txt a file, looking up
// "a.txt/b" gives "a.txt/b: not a directory".
inline constexpr const char* kNotDir = "{}: not a directory";
inline constexpr const char* kIsDir = "{} is a directory";
inline constexpr const char* kClosed = "UDF image is closed";

// Where a descriptor was read (see detail::Place).
inline constexpr const char* kPlace = "UDF {} at {} {}";
// The last two values are a unit and its number: "offset 40 of the folder at block 7".
inline constexpr const char* kPlaceInFolder = "UDF {} at offset {} of the folder at {} {}";
// Faults of one descriptor, after its place.
inline constexpr const char* kTagVersion = "{}: descriptor version {}, expected 2 or 3";
// Width 4 counts the 0x prefix, so 5 prints as 0x05.
inline constexpr const char* kTagChecksum = "{}: tag checksum {:#04x}, expected {:#04x}";
inline constexpr const char* kTagLocation = "{}: tag location {}, expected {}";
inline constexpr const char* kTagIdentifier = "{}: tag identifier {}, expected {}";
inline constexpr const char* kMapLength = "{}: partition map {} has length 0";
inline constexpr const char* kMapPastEnd = "{}: partition map {} at offset {} runs past the end of the descriptor";
inline constexpr const char* kShort = "{}: {} bytes, the descriptor needs {}";
inline constexpr const char* kFolderDataCut =
    "{}: L_IU {} and L_FI {} run past the end of the folder data ({} bytes left)";
inline constexpr const char* kDescriptorCut =
    "{}: allocation descriptor at offset {} is cut off (L_AD {}, {} bytes each)";
inline constexpr const char* kExtentADsExceed = "{}: L_AD {} runs past the extent of {} bytes";
// Faults of a file's chain of allocation extents, after the place of its entry.
inline constexpr const char* kExtentLoop = "{}: the allocation extent at block {} comes up twice";
// With the limit at 1024, the 1024th extent is still followed and a 1025th fails.
inline constexpr const char* kTooManyExtents = "{}: more than {} allocation extents";

}  // namespace olvenk::udf::msg
