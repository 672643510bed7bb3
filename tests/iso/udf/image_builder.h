// ImageBuilder: writes small UDF images in memory, with the damaged and unusual forms real
// authoring tools do not produce (long and embedded descriptors, surrogate names, deleted
// members, lengths that disagree with extents).
#pragma once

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
inline void PutU64(std::string& s, std::size_t off, std::uint64_t v) {
  PutU32(s, off, static_cast<std::uint32_t>(v));
  PutU32(s, off + 4, static_cast<std::uint32_t>(v >> 32));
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

struct Extent {
  std::uint32_t length;  // the two high bits carry the extent type
  std::uint32_t block;
};

struct EntryOptions {
  std::uint16_t tag = 261;        // 261 file entry, 266 extended file entry
  std::uint16_t allocType = 0;    // 0 short, 1 long, 3 embedded
  std::uint64_t infoLength = 0;
  std::vector<Extent> extents;    // for types 0 and 1
  std::string embedded;           // for type 3
  std::uint32_t extendedAttrs = 0;  // L_EA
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

  // A file entry in a fresh block; returns its block.
  std::uint32_t Entry(const EntryOptions& o) {
    std::string s(kSector, '\0');
    PutU16(s, 0, o.tag);
    PutU16(s, 34, o.allocType);
    PutU64(s, 56, o.infoLength);
    std::string ads;
    if (o.allocType == 3) {
      ads = o.embedded;
    } else {
      for (const Extent& e : o.extents) {
        std::string ad(o.allocType == 1 ? 16 : 8, '\0');
        PutU32(ad, 0, e.length);
        PutU32(ad, 4, e.block);
        ads += ad;
      }
    }
    bool extended = o.tag == 266;
    std::size_t eaAt = extended ? 208 : 168, base = extended ? 216 : 176;
    PutU32(s, eaAt, o.extendedAttrs);
    PutU32(s, eaAt + 4, static_cast<std::uint32_t>(ads.size()));
    if (base + o.extendedAttrs + ads.size() <= kSector) s.replace(base + o.extendedAttrs, ads.size(), ads);
    return Data(s);
  }

  // A file recorded in one short extent.
  std::uint32_t File(std::string_view content) {
    std::uint32_t data = Data(content);
    return Entry({.infoLength = content.size(),
                  .extents = {{static_cast<std::uint32_t>(content.size()), data}}});
  }

  // A File Identifier Descriptor.
  static std::string FID(std::uint8_t chars, std::string_view name, std::uint32_t icbBlock,
                         std::uint16_t implUse = 0) {
    std::string s(38 + implUse, '\0');
    PutU16(s, 0, 257);
    s[18] = static_cast<char>(chars);
    s[19] = static_cast<char>(name.size());
    PutU32(s, 20, 2048);
    PutU32(s, 24, icbBlock);
    PutU16(s, 36, implUse);
    s += name;
    s.append((4 - s.size() % 4) % 4, '\0');
    return s;
  }

  // A folder whose data is the parent entry followed by members; returns its entry block.
  std::uint32_t Dir(const std::vector<std::string>& members) {
    std::string data = FID(kDirectory | kParent, "", 0);
    for (const std::string& m : members) data += m;
    return File(data);
  }

  // The whole image with the given root folder entry.
  std::string Image(std::uint32_t rootBlock) const {
    std::string img(std::size_t{kPartStart} * kSector, '\0');
    img += part_;
    auto at = [](std::uint32_t sector) { return std::size_t{sector} * kSector; };
    PutU16(img, at(kAnchorSector), 2);
    PutU32(img, at(kAnchorSector) + 16, 16 * kSector);
    PutU32(img, at(kAnchorSector) + 20, kSequenceSector);
    PutU16(img, at(kSequenceSector), 1);
    PutU16(img, at(kPartitionSector), 5);
    PutU32(img, at(kPartitionSector) + 188, kPartStart);
    PutU16(img, at(kVolumeSector), 6);
    PutU32(img, at(kVolumeSector) + 212, 2048);
    PutU32(img, at(kVolumeSector) + 252, 0);
    PutU32(img, at(kVolumeSector) + 264, 6);
    PutU32(img, at(kVolumeSector) + 268, 1);
    img[at(kVolumeSector) + 440] = 1;
    img[at(kVolumeSector) + 441] = 6;
    PutU16(img, at(kTerminatorSector), 8);
    PutU16(img, at(kPartStart), 256);
    PutU32(img, at(kPartStart) + 400, 2048);
    PutU32(img, at(kPartStart) + 404, rootBlock);
    return img;
  }

  std::uint32_t blocks() const { return static_cast<std::uint32_t>(part_.size() / kSector); }

 private:
  std::string part_;
};

}  // namespace olvenk::testing::udfimg
