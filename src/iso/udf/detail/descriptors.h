// The on-disk UDF descriptors the reader uses, with their byte offsets, and their decoders.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "iso/udf/udf.h"

namespace olvenk::udf::detail {

// Descriptor tag (16 bytes at the start of every descriptor):
//   0  uint16  tag identifier
//   2..15      version, checksum, serial, CRC, location (not checked)
inline constexpr std::uint16_t kTagAnchor = 2;
inline constexpr std::uint16_t kTagPartition = 5;
inline constexpr std::uint16_t kTagLogicalVolume = 6;
inline constexpr std::uint16_t kTagTerminating = 8;
inline constexpr std::uint16_t kTagFileSet = 256;
inline constexpr std::uint16_t kTagFileIdentifier = 257;
inline constexpr std::uint16_t kTagFileEntry = 261;
inline constexpr std::uint16_t kTagExtendedFileEntry = 266;

// The tag identifier of a descriptor, 0 when the bytes are too short to hold one.
std::uint16_t TagID(ByteView d);

// The low 30 bits of an extent length; the two high bits are the extent type.
inline constexpr std::uint32_t kExtentLengthMask = 0x3FFFFFFF;

// long_ad (16 bytes):
//   0  uint32  extent length (low 30 bits kept)
//   4  uint32  logical block number
//   8  uint16  partition reference number
//  10  6 bytes implementation use
std::optional<LongAD> ParseLongAD(ByteView d, std::size_t off);

// Anchor Volume Descriptor Pointer (tag 2, sector 256):
//  16  uint32  main volume descriptor sequence length in bytes
//  20  uint32  main volume descriptor sequence location (sector)
struct Anchor {
  std::uint32_t length = 0;
  std::uint32_t location = 0;
};
Anchor ParseAnchor(ByteView d);

// Partition Descriptor (tag 5):
//  188  uint32  partition starting location (sector)
std::uint32_t ParsePartitionStart(ByteView d);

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
LogicalVolume ParseLogicalVolume(ByteView d);

// File Set Descriptor (tag 256):
//  400  long_ad root directory ICB
std::optional<LongAD> ParseFileSetRoot(ByteView d);

// File Identifier Descriptor (tag 257), inside directory data:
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
  ByteView name;          // the file identifier bytes (a d-string)
  std::size_t next = 0;   // offset of the following descriptor in the directory data
};
// The descriptor at off, or nullopt when its tag is not 257 or it runs past the data.
std::optional<FileIdentifier> ParseFileIdentifier(ByteView dir, std::size_t off);

// File Entry (tag 261) and Extended File Entry (tag 266), one sector at partStart + block:
//    34  uint16  ICB tag flags; allocation type = flags & 7
//    56  uint64  information length
//   168  uint32  L_EA (file entry)          208  uint32  L_EA (extended file entry)
//   172  uint32  L_AD (file entry)          212  uint32  L_AD (extended file entry)
//   176 + L_EA   allocation descriptors     216 + L_EA   allocation descriptors
// Allocation types: 0 short_ad (8 bytes: length, position), 1 long_ad (16 bytes),
// 3 the descriptor area is the file's data.
struct Extent {
  std::uint32_t length = 0;  // low 30 bits
  std::uint32_t block = 0;   // logical block inside the partition
};
struct FileEntry {
  std::uint64_t infoLength = 0;
  std::vector<Extent> extents;
  std::optional<std::vector<std::uint8_t>> embedded;  // set for allocation type 3
};
// Decodes the entry in sector d read for ICB block; fails with the reader's messages.
Result<FileEntry> ParseFileEntry(ByteView d, std::uint32_t block);

}  // namespace olvenk::udf::detail
