// ImageBuilder: writes small UDF images in memory, with the damaged and unusual forms real
// authoring tools do not produce (long and embedded descriptors, surrogate names, deleted
// members, lengths that disagree with extents, extents not recorded, continued lists of
// allocation descriptors). Every descriptor tag carries its version, location, checksum and
// CRC, as authoring tools write them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace olvenk::testing::udfimg {

inline void PutU16(std::string& s, std::size_t off, std::uint16_t v) {
  s[off] = static_cast<char>(v & 0xFF);
  s[off + 1] = static_cast<char>(v >> 8);
}
inline void PutU32(std::string& s, std::size_t off, std::uint32_t v) {
  PutU16(s, off, static_cast<std::uint16_t>(v & 0xFFFF));
  PutU16(s, off + 2, static_cast<std::uint16_t>(v >> 16));
}
inline std::uint16_t GetU16(const std::string& s, std::size_t off) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[off]) | static_cast<unsigned char>(s[off + 1]) << 8);
}
inline std::uint32_t GetU32(const std::string& s, std::size_t off) {
  return GetU16(s, off) | static_cast<std::uint32_t>(GetU16(s, off + 2)) << 16;
}
inline void PutU64(std::string& s, std::size_t off, std::uint64_t v) {
  PutU32(s, off, static_cast<std::uint32_t>(v));
  PutU32(s, off + 4, static_cast<std::uint32_t>(v >> 32));
}

// The CRC of a descriptor's body (CRC-16/CCITT, polynomial 0x1021, starting at 0).
inline std::uint16_t CRC16(std::string_view bytes) {
  std::uint16_t crc = 0;
  for (unsigned char c : bytes) {
    crc = static_cast<std::uint16_t>(crc ^ (c << 8));
    for (int i = 0; i < 8; ++i) crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

// Recomputes the CRC (over the CRC length the tag records) and the checksum of the tag at at,
// after a change to the descriptor.
inline void Reseal(std::string& s, std::size_t at) {
  PutU16(s, at + 8, CRC16(std::string_view(s).substr(at + 16, GetU16(s, at + 10))));
  unsigned sum = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    if (i != 4) sum += static_cast<unsigned char>(s[at + i]);
  }
  s[at + 4] = static_cast<char>(sum & 0xFF);
}

// Writes the tag of the descriptor at at: identifier, version 2, location, and a CRC over the
// crcLength bytes after the tag.
inline void Seal(std::string& s, std::size_t at, std::uint16_t id, std::uint32_t location, std::size_t crcLength) {
  PutU16(s, at, id);
  PutU16(s, at + 2, 2);
  PutU16(s, at + 10, static_cast<std::uint16_t>(crcLength));
  PutU32(s, at + 12, location);
  Reseal(s, at);
}

inline constexpr std::size_t kSector = 2048;
// Where the builder puts things: the anchor, the main sequence (primary volume, partition,
// logical volume, terminating descriptors) and the partition.
inline constexpr std::uint32_t kAnchorSector = 256;
inline constexpr std::uint32_t kSequenceSector = 257;
inline constexpr std::uint32_t kPartitionSector = kSequenceSector + 1;
inline constexpr std::uint32_t kVolumeSector = kSequenceSector + 2;
inline constexpr std::uint32_t kTerminatorSector = kSequenceSector + 3;
inline constexpr std::uint32_t kPartStart = 300;

// File characteristics of a File Identifier Descriptor.
inline constexpr std::uint8_t kHidden = 0x01, kDirectory = 0x02, kDeleted = 0x04, kParent = 0x08;

// A d-string with compression identifier 8 (one byte per character).
inline std::string Name8(std::string_view latin1) { return "\x08" + std::string(latin1); }
// A d-string with compression identifier 16 (big-endian UTF-16 code units).
inline std::string Name16(std::u16string_view units) {
  std::string s = "\x10";
  for (char16_t u : units) {
    s.push_back(static_cast<char>(u >> 8));
    s.push_back(static_cast<char>(u & 0xFF));
  }
  return s;
}

// Extent types, in the two high bits of an extent length.
inline constexpr std::uint32_t kNotRecorded = 1u << 30, kNotAllocated = 2u << 30, kNextExtent = 3u << 30;

struct Extent {
  std::uint32_t length;  // the two high bits carry the extent type
  std::uint32_t block;
};

struct EntryOptions {
  std::uint16_t tag = 261;      // 261 file entry, 266 extended file entry
  std::uint16_t allocType = 0;  // 0 short, 1 long, 3 embedded
  std::uint64_t infoLength = 0;
  std::vector<Extent> extents;      // for types 0 and 1
  std::string embedded;             // for type 3
  std::uint32_t extendedAttrs = 0;  // L_EA
  std::uint8_t fileType = 5;        // ICB file type: 4 folder, 5 file
};

class ImageBuilder {
 public:
  // Block 0 of the partition is the file set descriptor.
  ImageBuilder() : part_(kSector, '\0') {}

  // Bytes into fresh blocks; returns the first block.
  std::uint32_t Data(std::string_view bytes) {
    std::uint32_t first = blocks();
    std::size_t n = (bytes.size() + kSector - 1) / kSector;
    part_.append(std::max<std::size_t>(n, 1) * kSector, '\0');
    part_.replace(std::size_t{first} * kSector, bytes.size(), bytes);
    return first;
  }

  // Allocation descriptors of the given form (0 short, 1 long).
  static std::string ADs(std::uint16_t allocType, const std::vector<Extent>& extents) {
    std::string ads;
    for (const Extent& e : extents) {
      std::string ad(allocType == 1 ? 16 : 8, '\0');
      PutU32(ad, 0, e.length);
      PutU32(ad, 4, e.block);
      ads += ad;
    }
    return ads;
  }

  // A file entry in a fresh block; returns its block.
  std::uint32_t Entry(const EntryOptions& o) {
    std::string s(kSector, '\0');
    PutU16(s, 20, 4);  // strategy 4: one entry
    s[27] = static_cast<char>(o.fileType);
    PutU16(s, 34, o.allocType);
    PutU64(s, 56, o.infoLength);
    std::string ads = o.allocType == 3 ? o.embedded : ADs(o.allocType, o.extents);
    bool extended = o.tag == 266;
    std::size_t eaAt = extended ? 208 : 168, base = extended ? 216 : 176;
    PutU32(s, eaAt, o.extendedAttrs);
    PutU32(s, eaAt + 4, static_cast<std::uint32_t>(ads.size()));
    std::size_t end = base + o.extendedAttrs + ads.size();
    if (end <= kSector) s.replace(base + o.extendedAttrs, ads.size(), ads);
    Seal(s, 0, o.tag, blocks(), std::min(end, kSector) - 16);
    return Data(s);
  }

  // An Allocation Extent Descriptor in a fresh block holding the given descriptors (of the
  // entry's form); returns its block. An extent of type kNextExtent among them continues
  // the list.
  std::uint32_t AllocationExtent(std::uint16_t allocType, const std::vector<Extent>& extents) {
    std::string s(kSector, '\0');
    std::string ads = ADs(allocType, extents);
    PutU32(s, 20, static_cast<std::uint32_t>(ads.size()));
    s.replace(24, ads.size(), ads);
    Seal(s, 0, 258, blocks(), 8 + ads.size());
    return Data(s);
  }

  // A file recorded in one short extent.
  std::uint32_t File(std::string_view content) {
    std::uint32_t data = Data(content);
    return Entry({.infoLength = content.size(), .extents = {{static_cast<std::uint32_t>(content.size()), data}}});
  }

  // A File Identifier Descriptor; Folder seals its tag where it is placed.
  static std::string FID(std::uint8_t chars, std::string_view name, std::uint32_t icbBlock, std::uint16_t implUse = 0) {
    std::string s(38 + implUse, '\0');
    PutU16(s, 0, 257);
    PutU16(s, 10, static_cast<std::uint16_t>(22 + implUse + name.size()));  // CRC length
    s[18] = static_cast<char>(chars);
    s[19] = static_cast<char>(name.size());
    PutU32(s, 20, 2048);
    PutU32(s, 24, icbBlock);
    PutU16(s, 36, implUse);
    s += name;
    s.append((4 - s.size() % 4) % 4, '\0');
    return s;
  }

  // Seals the tags of the File Identifier Descriptors at the start of folder data that will
  // lie from block first on (for data inside an entry: the entry's block, with spread false),
  // up to the first bytes that are not one.
  static std::string SealMembers(std::string data, std::uint32_t first, bool spread = true) {
    for (std::size_t off = 0; off + 38 <= data.size() && data[off] == 1 && data[off + 1] == 1;) {
      Seal(data, off, 257, first + (spread ? static_cast<std::uint32_t>(off / kSector) : 0), GetU16(data, off + 10));
      off = (off + 38 + GetU16(data, off + 36) + static_cast<unsigned char>(data[off + 19]) + 3) & ~std::size_t{3};
    }
    return data;
  }

  // A folder recorded in one short extent, whose data is the members given (a parent entry
  // first, as in every folder); returns its entry block.
  std::uint32_t Folder(const std::string& data) {
    std::uint32_t at = Data(SealMembers(data, blocks()));
    return Entry(
        {.infoLength = data.size(), .extents = {{static_cast<std::uint32_t>(data.size()), at}}, .fileType = 4});
  }

  // A folder whose data is the parent entry followed by members; returns its entry block.
  std::uint32_t Dir(const std::vector<std::string>& members) {
    std::string data = FID(kDirectory | kParent, "", 0);
    for (const std::string& m : members) data += m;
    return Folder(data);
  }

  // The whole image with the given root folder entry.
  std::string Image(std::uint32_t rootBlock) const {
    std::string img(std::size_t{kPartStart} * kSector, '\0');
    img += part_;
    auto at = [](std::uint32_t sector) { return std::size_t{sector} * kSector; };
    PutU32(img, at(kAnchorSector) + 16, 16 * kSector);
    PutU32(img, at(kAnchorSector) + 20, kSequenceSector);
    Seal(img, at(kAnchorSector), 2, kAnchorSector, 496);
    Seal(img, at(kSequenceSector), 1, kSequenceSector, 496);
    PutU32(img, at(kPartitionSector) + 188, kPartStart);
    PutU32(img, at(kPartitionSector) + 192, blocks());
    Seal(img, at(kPartitionSector), 5, kPartitionSector, 496);
    PutU32(img, at(kVolumeSector) + 212, 2048);
    PutU32(img, at(kVolumeSector) + 248, 2048);
    PutU32(img, at(kVolumeSector) + 252, 0);
    PutU32(img, at(kVolumeSector) + 264, 6);
    PutU32(img, at(kVolumeSector) + 268, 1);
    img[at(kVolumeSector) + 440] = 1;
    img[at(kVolumeSector) + 441] = 6;
    Seal(img, at(kVolumeSector), 6, kVolumeSector, 440 + 6 - 16);
    Seal(img, at(kTerminatorSector), 8, kTerminatorSector, 496);
    PutU32(img, at(kPartStart) + 400, 2048);
    PutU32(img, at(kPartStart) + 404, rootBlock);
    Seal(img, at(kPartStart), 256, 0, 496);
    return img;
  }

  std::uint32_t blocks() const { return static_cast<std::uint32_t>(part_.size() / kSector); }

 private:
  std::string part_;
};

}  // namespace olvenk::testing::udfimg
