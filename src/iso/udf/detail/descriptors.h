// The on-disk UDF descriptors the reader uses, with their byte offsets, and their decoders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "iso/udf/udf.h"

namespace olvenk::udf::detail {

// Where a descriptor was read, named in errors: "UDF File Entry at block 12", "UDF Partition
// Descriptor at sector 258", "UDF File Identifier Descriptor at offset 40 of the folder at
// block 7". Formatted only when an error is made.
struct Place {
  const char* name = "";
  const char* unit = "block";  // "sector" (volume descriptors) or "block" (inside the partition)
  std::uint32_t at = 0;        // the sector or block (for a folder member: the folder's entry)
  std::int64_t offset = -1;    // for a descriptor inside folder data: its offset there
  std::string Text() const;
};

// Descriptor tag (16 bytes at the start of every descriptor):
//    0  uint16  tag identifier
//    2  uint16  descriptor version (2; 3 from UDF 2.00 on)
//    4  uint8   tag checksum: the sum modulo 256 of bytes 0-3 and 5-15
//    5  uint8   reserved
//    6  uint16  tag serial number (not checked)
//    8  uint16  descriptor CRC (not checked)
//   10  uint16  descriptor CRC length (not checked)
//   12  uint32  tag location: the sector (volume descriptors) or the logical block inside the
//               partition (the file set, file entries, folder members) the descriptor is in
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::uint16_t kTagAnchor = 2;
inline constexpr std::uint16_t kTagPartition = 5;
inline constexpr std::uint16_t kTagLogicalVolume = 6;
inline constexpr std::uint16_t kTagTerminating = 8;
inline constexpr std::uint16_t kTagFileSet = 256;
inline constexpr std::uint16_t kTagFileIdentifier = 257;
inline constexpr std::uint16_t kTagAllocationExtent = 258;
inline constexpr std::uint16_t kTagFileEntry = 261;
inline constexpr std::uint16_t kTagExtendedFileEntry = 266;

// The tag identifier of a descriptor; nullopt when d is too short to hold a tag.
std::optional<std::uint16_t> TagID(ByteView d);
// Checks the tag's version, checksum and location (the identifier is the caller's to test,
// with its own message); fails with "<place>: descriptor version 4, expected 2 or 3",
// "<place>: tag checksum 0x12, expected 0x34" or "<place>: tag location 9, expected 12".
Status CheckTag(ByteView d, std::uint32_t location, const Place& place);

// The low 30 bits of an extent length; the two high bits are the extent type.
inline constexpr std::uint32_t kExtentLengthMask = 0x3FFFFFFF;

// long_ad (16 bytes):
//   0  uint32  extent length (low 30 bits kept)
//   4  uint32  logical block number
//   8  uint16  partition reference number
//  10  6 bytes implementation use
// d must hold the 16 bytes at off.
LongAD ParseLongAD(ByteView d, std::size_t off);

// Anchor Volume Descriptor Pointer (tag 2, sector 256):
//  16  uint32  main volume descriptor sequence length in bytes
//  20  uint32  main volume descriptor sequence location (sector)
struct Anchor {
  std::uint32_t length = 0;
  std::uint32_t location = 0;
};
// d is the anchor's sector, tag identifier 2 already seen.
Result<Anchor> ParseAnchor(ByteView d);

// Partition Descriptor (tag 5):
//  188  uint32  partition starting location (sector)
Result<std::uint32_t> ParsePartitionStart(ByteView d, std::uint32_t sector);

// Logical Volume Descriptor (tag 6):
//  212  uint32  logical block size
//  248  long_ad file set descriptor location; only its block (252) is used
//  264  uint32  map table length
//  268  uint32  number of partition maps
//  440  partition maps, each: uint8 type at 0, uint8 length at 1 (type 1 maps are physical)
struct LogicalVolume {
  std::uint32_t blockSize = 0;
  std::uint32_t fileSetBlock = 0;
  // A map other than a plain physical one (metadata, virtual or sparable) was declared.
  bool otherMaps = false;
};
// Fails on a tag fault, or on a partition map of length 0 or running past the sector (both
// named by their number from 1), unless a map before it already is of another type.
Result<LogicalVolume> ParseLogicalVolume(ByteView d, std::uint32_t sector);

// Terminating Descriptor (tag 8): the tag alone.
Status CheckTerminating(ByteView d, std::uint32_t sector);

// File Set Descriptor (tag 256), at logical block `block` of the partition:
//  400  long_ad root directory ICB
Result<LongAD> ParseFileSetRoot(ByteView d, std::uint32_t block);

// File Identifier Descriptor (tag 257), inside folder data:
//   18  uint8   file characteristics (0x02 directory, 0x04 deleted, 0x08 parent)
//   19  uint8   length of file identifier L_FI
//   20  long_ad ICB of the member
//   36  uint16  length of implementation use L_IU
//   38  L_IU bytes implementation use, then L_FI bytes file identifier, padded to 4 bytes
inline constexpr std::size_t kFileIdentifierHeader = 38;
inline constexpr std::uint8_t kCharDirectory = 0x02;
inline constexpr std::uint8_t kCharDeleted = 0x04;
inline constexpr std::uint8_t kCharParent = 0x08;
struct FileIdentifier {
  std::uint8_t characteristics = 0;
  LongAD icb;
  ByteView name;         // the file identifier bytes (a d-string)
  std::size_t next = 0;  // offset of the following descriptor in the folder data
};
// The descriptor at off of the data of the folder whose entry is at folderBlock; block is the
// logical block the descriptor starts in (its tag location). nullopt when the bytes there do
// not begin with tag 257: the folder's members end there. Fails on a tag fault and when the
// descriptor runs past the end of the data.
Result<std::optional<FileIdentifier>> ParseFileIdentifier(ByteView dir, std::size_t off, std::uint32_t block,
                                                          std::uint32_t folderBlock);

// Allocation descriptors, by the allocation type of the entry that holds them:
//   type 0  short_ad (8 bytes):  uint32 extent length at 0, uint32 logical block at 4
//   type 1  long_ad (16 bytes):  as above, then the partition (ignored) and implementation use
//   type 3  none: the descriptor area is the file's data itself
// The two high bits of an extent length are the extent's type: 0 recorded, 1 allocated but
// not recorded, 2 neither (both read as zeros), 3 the next extent of allocation descriptors
// (its first block holds an Allocation Extent Descriptor). A length of 0 ends the list.
inline constexpr std::uint32_t kExtentRecorded = 0;
inline constexpr std::uint32_t kExtentNext = 3;
struct Extent {
  std::uint32_t length = 0;  // low 30 bits
  std::uint32_t block = 0;   // logical block inside the partition
  bool recorded = true;      // false: the extent reads as zeros
};

// File Entry (tag 261) and Extended File Entry (tag 266), one sector at partStart + block:
//    34  uint16  ICB tag flags; allocation type = flags & 7
//    56  uint64  information length
//   168  uint32  L_EA (file entry)          208  uint32  L_EA (extended file entry)
//   172  uint32  L_AD (file entry)          212  uint32  L_AD (extended file entry)
//   176 + L_EA   allocation descriptors     216 + L_EA   allocation descriptors
struct FileEntry {
  Place place;  // the entry, for errors about its allocation descriptors
  std::uint64_t infoLength = 0;
  std::uint16_t allocType = 0;
  std::vector<Extent> extents;
  std::optional<std::vector<std::uint8_t>> embedded;  // set for allocation type 3
  std::optional<Extent> next;                         // where the list goes on (an extent of type 3)
};
// Decodes the entry in sector d read for ICB block; fails with the reader's messages, on a
// tag fault, and on an allocation descriptor cut off by the end of the area.
Result<FileEntry> ParseFileEntry(ByteView d, std::uint32_t block);

// Allocation Extent Descriptor (tag 258), the first bytes of an extent of type 3:
//   16  uint32  previous allocation extent location (not used)
//   20  uint32  length of the allocation descriptors L_AD
//   24  L_AD bytes allocation descriptors, of the entry's form
inline constexpr std::size_t kAllocationExtentHeader = 24;
// Appends the extents the descriptor at block holds to fe, and sets or clears fe.next; the
// descriptor area may not run past min(the extent's length, the sector).
Status ParseAllocationExtent(ByteView d, const Extent& at, FileEntry& fe);

}  // namespace olvenk::udf::detail
