// UDF: a read-only reader for the UDF file system of installation media, over a ByteSource.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/io.h"

namespace olvenk::udf {

// Where an ICB (a file's entry) is recorded: a long_ad. Partition is carried but never used
// to pick a partition; every block is resolved against the one physical partition.
struct LongAD {
  std::uint32_t Length = 0;  // low 30 bits of the recorded extent length
  std::uint32_t Block = 0;   // logical block inside the partition
  std::uint16_t Partition = 0;
  bool operator==(const LongAD&) const = default;
};

// One directory member as callers see it.
struct Entry {
  std::string Name;  // UTF-8
  bool Dir = false;
  std::int64_t Size = 0;  // information length of a file; 0 for folders and unreadable entries
  LongAD ICB;             // the member's entry inside the image it came from
};

// A run of a file's bytes inside the source.
struct Piece {
  std::uint64_t Offset = 0;  // byte offset in the source
  std::uint64_t Length = 0;
  bool operator==(const Piece&) const = default;
};

// An opened file: a sequential reader over its data and its information length.
struct File {
  std::unique_ptr<Reader> Data;
  std::int64_t Size = 0;
  // Where Data's bytes lie in the source, in order and cut to Size, so that a caller may
  // copy them without passing them through memory; empty when the data sits inside the
  // file's entry or when some of it is in extents not recorded (those read as zeros). Like
  // Data, the bytes end early where the source ends.
  std::vector<Piece> Pieces;
};

// One mounted image. Not changed after mounting: several lookups and readers may work on
// one UDF at the same time; each reader serves one consumer. Nothing is cached.
class UDF {
 public:
  // Finds a member by a slash-separated path relative to the root; the path is cleaned
  // lexically ("//", "." and ".." collapse), leading and trailing slashes are ignored,
  // backslashes are ordinary characters, and names match under case folding ("SOURCES/
  // Install.WIM" finds "sources/install.wim"). "" and "/" give the root (Name "/").
  // Fails with "<path>: not a directory" when the path goes through a file, with "file does
  // not exist" carrying ENOENT when a component is missing, or with a read error or a fault
  // of a folder's entry or members, named with the descriptor and its place ("UDF File
  // Identifier Descriptor at offset 40 of the folder at block 7: tag checksum 0x12, expected
  // 0x34"). Members end at the first bytes of folder data that are not a member's tag.
  Result<Entry> Lookup(std::string_view path) const;
  // The members of a folder in on-disk order, without the parent and deleted members.
  // Fails like Lookup, with "<path>: not a directory" for a file, and with "directory too
  // large" for folder data over 16 MiB; folder data is never read beyond the image's size.
  // A member whose entry cannot be decoded is listed with Size 0.
  Result<std::vector<Entry>> List(std::string_view path) const;
  // A reader over a file's data and its information length. Reads stop at the information
  // length, or earlier (end of data) when the extents are shorter; one read never crosses
  // an extent. Extents allocated or not but not recorded read as zeros; a list of extents
  // continued in further extents of allocation descriptors is followed (at most 1024 of them,
  // each once). A folder fails with "<path> is a directory"; a damaged entry or chain fails
  // with the descriptor, field and value ("UDF File Entry at block 12: the allocation extent
  // at block 40 comes up twice"). The reader keeps the image's source alive while it exists
  // (for an owned source, also after Close).
  Result<File> Open(std::string_view path) const;
  // Releases the source when the UDF owns it; later calls fail with "UDF image is closed".
  // Never fails.
  Status Close();

 private:
  friend Result<UDF> NewUDF(std::shared_ptr<const ByteSource> source);
  Result<Entry> lookup(std::string_view path) const;
  Result<File> open(const LongAD& icb) const;
  Result<std::vector<Entry>> readDir(const LongAD& icb) const;
  // Sets a file member's Size from its entry alone; 0 when the entry cannot be decoded.
  void fillSize(Entry& e) const;

  std::shared_ptr<const ByteSource> src_;
  std::uint32_t blockSize_ = 0;
  std::uint32_t partStart_ = 0;  // absolute sector of the partition's first logical block
  LongAD root_;
};

// Mounts an image held by a source the caller keeps alive for as long as the UDF and its
// readers are used. Fails with the reader's mount messages ("no UDF anchor found (not a UDF
// image)", "UDF metadata partitions are not supported by the built-in reader", "UDF volume
// descriptors are incomplete", "unsupported UDF block size %d", "UDF file set descriptor
// not found"), with a fault of a descriptor it reads (tag checksum, version 2 or 3, location;
// partition maps), named with the descriptor and its sector or block, or with a read error
// of the source.
Result<UDF> NewUDF(const ByteSource& source);
// The same over a source the UDF then owns (with the readers it hands out).
Result<UDF> NewUDF(std::shared_ptr<const ByteSource> source);

}  // namespace olvenk::udf
