// Walking the SMBIOS structures with bounds-checked reads.
#include "agentlib/smbios.h"

#include <algorithm>
#include <vector>

#include "base/bytes.h"
#include "base/strings.h"
#include "base/utf8.h"

namespace olvenk::agentlib {
namespace {

// Raw SMBIOS data header ('RSMB'):
//   0 u8  calling method   1 u8 major version   2 u8 minor version   3 u8 DMI revision
//   4 u32 length of the structure table
constexpr std::size_t kHeader = 8;
// Structure header: 0 u8 type, 1 u8 length of the formatted part, 2 u16 handle.
constexpr std::size_t kStructHeader = 4;

struct Structure {
  std::uint8_t type = 0;
  ByteView formatted;
  std::vector<std::string_view> strings;

  // Firmware strings are bytes in no stated encoding; what is not UTF-8 is read as Latin-1 (as
  // the server reads the boot menu's), so the check-in is valid JSON and both name a machine alike.
  std::string Str(std::size_t off) const {
    auto n = formatted.U8(off);
    if (!n || *n == 0 || *n > strings.size()) return "";
    return UTF8OrLatin1(TrimSpace(strings[*n - 1]));
  }
};

}  // namespace

Result<SMBIOSInfo> ParseSMBIOS(std::string_view raw) {
  ByteView all(raw.data(), raw.size());
  auto major = all.U8(1), minor = all.U8(2);
  auto length = all.U32le(4);
  if (!major || !minor || !length) return Fail("SMBIOS table is too short");
  std::size_t tableLen = std::min<std::size_t>(*length, raw.size() - kHeader);
  std::string_view table = raw.substr(kHeader, tableLen);
  bool littleEndianUUID = *major > 2 || (*major == 2 && *minor >= 6);

  SMBIOSInfo info;
  std::size_t off = 0;
  while (off + kStructHeader <= table.size()) {
    ByteView v(table.data(), table.size());
    Structure s;
    s.type = *v.U8(off);
    std::size_t len = *v.U8(off + 1);
    if (len < kStructHeader || off + len > table.size()) break;
    s.formatted = *v.Sub(off, len);
    // The strings follow the formatted part, each NUL-terminated; an extra NUL ends the set.
    std::size_t p = off + len;
    auto endOfSet = table.find(std::string_view("\0\0", 2), p);
    if (endOfSet == std::string_view::npos) break;
    if (endOfSet > p) {
      for (auto& part : Split(table.substr(p, endOfSet - p), std::string_view("\0", 1))) {
        s.strings.push_back(std::string_view(table.data() + p, part.size()));
        p += part.size() + 1;
      }
    }
    switch (s.type) {
      case 0: info.biosVersion = s.Str(5); break;
      case 1: {
        info.manufacturer = s.Str(4);
        info.productName = s.Str(5);
        info.version = s.Str(6);
        info.serial = s.Str(7);
        info.sku = s.Str(25);
        if (auto u = s.formatted.Sub(8, 16)) {
          info.uuid = FormatUUID(std::span<const std::uint8_t, 16>(u->Span().data(), 16), littleEndianUUID);
        }
        break;
      }
      case 2: info.boardProduct = s.Str(5); break;
      case 3:
        if (auto t = s.formatted.U8(5)) info.chassisType = *t & 0x7f;
        break;
      default: break;
    }
    if (s.type == 127) break;
    off = endOfSet + 2;
  }
  return info;
}

ModelSKU ModelFields(const SMBIOSInfo& info) {
  if (EqualFold(TrimSpace(info.manufacturer), "LENOVO")) {
    std::string model = info.version;
    if (model.empty() || model == "None") model = info.productName;
    return {model, info.productName};
  }
  return {info.productName, info.sku};
}

std::string FormatUUID(std::span<const std::uint8_t, 16> b, bool littleEndianFields) {
  if (std::all_of(b.begin(), b.end(), [](auto x) { return x == 0; }) ||
      std::all_of(b.begin(), b.end(), [](auto x) { return x == 0xff; })) {
    return "";
  }
  ByteView v(b.data(), b.size());
  std::uint32_t timeLow = littleEndianFields ? *v.U32le(0) : *v.U32be(0);
  std::uint16_t timeMid = littleEndianFields ? *v.U16le(4) : *v.U16be(4);
  std::uint16_t timeHi = littleEndianFields ? *v.U16le(6) : *v.U16be(6);
  std::string node;
  for (std::size_t i = 10; i < 16; ++i) node += fmt::format("{:02X}", b[i]);
  return fmt::format("{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{}", timeLow, timeMid, timeHi, b[8], b[9], node);
}

std::string ChassisKind(int type) {
  switch (type) {
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 14:
    case 18:
    case 21:
    case 30:
    case 31:
    case 32: return "laptop";
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 13:
    case 15:
    case 16:
    case 35:
    case 36: return "desktop";
    default: return "other";
  }
}

}  // namespace olvenk::agentlib
