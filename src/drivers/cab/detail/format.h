// The cabinet's on-disk records (header, folder, file, data block) and their checked readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/bytes.h"
#include "base/error.h"

namespace olvenk::cab::detail {

// Header flags.
inline constexpr std::uint16_t kFlagPrevCabinet = 0x0001;
inline constexpr std::uint16_t kFlagNextCabinet = 0x0002;
inline constexpr std::uint16_t kFlagReservePresent = 0x0004;

// Compression types (low 4 bits of typeCompress).
inline constexpr unsigned kCompressNone = 0;
inline constexpr unsigned kCompressMSZIP = 1;

// CFHEADER, little-endian:
//   0  signature "MSCF"        16 coffFiles u32       26 cFolders u16    30 flags u16
//   36 cbCFHeader u16, 38 cbCFFolder u8, 39 cbCFData u8   (only with kFlagReservePresent)
//   then cbCFHeader reserved bytes; the folder entries follow.
struct Header {
  std::uint32_t filesOffset = 0;  // coffFiles
  std::uint16_t folders = 0;      // cFolders
  std::uint16_t flags = 0;
  std::size_t firstFolder = 36;   // offset of the first CFFOLDER
  std::size_t folderReserve = 0;  // cbCFFolder
  std::size_t dataReserve = 0;    // cbCFData
};

// CFFOLDER: 0 coffCabStart u32, 4 cCFData u16, 6 typeCompress u16, then cbCFFolder reserved bytes.
struct Folder {
  std::uint32_t dataOffset = 0;   // coffCabStart
  std::uint16_t blocks = 0;       // cCFData
  std::uint16_t compression = 0;  // typeCompress
};

// CFFILE: 0 cbFile u32, 4 uoffFolderStart u32, 8 iFolder u16, 10 date, 12 time, 14 attribs,
// 16 the name up to a zero byte.
struct File {
  std::uint32_t size = 0;          // cbFile
  std::uint32_t folderOffset = 0;  // uoffFolderStart
  std::uint16_t folder = 0;        // iFolder
  std::string name;                // as stored (untrusted; may hold "\" or "..")
};

// CFDATA: 0 csum u32 (not checked), 4 cbData u16, 6 cbUncomp u16, 8 cbCFData reserved bytes,
// then cbData bytes.
struct DataBlock {
  Bytes data;
  std::uint16_t uncompressed = 0;  // cbUncomp
  std::size_t end = 0;             // offset just past the block
};

// Fails with "not a cabinet file", "truncated cabinet header" or "multi-part cabinets are
// not supported".
Result<Header> ReadHeader(const ByteView& cab);
// Folder entry index of the header; fails with "cabinet has no folders" when index 0 is
// missing or cut off, or with the folder-index message for a later one.
Result<Folder> ReadFolder(const ByteView& cab, const Header& h, std::uint16_t index);
// The first file entry; fails with "truncated file table" or "bad file name in cabinet".
Result<File> ReadFirstFile(const ByteView& cab, const Header& h);
// The data block at off; fails with "truncated data block".
Result<DataBlock> ReadDataBlock(const ByteView& cab, std::size_t off, std::size_t reserve);

}  // namespace olvenk::cab::detail
