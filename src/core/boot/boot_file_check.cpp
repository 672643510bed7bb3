// Boot loader formats: the PE/COFF header of EFI programs and the Linux/x86 boot header.
#include "core/boot/boot_file_check.h"

#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "base/bytes.h"
#include "base/utf8.h"
#include "core/system/messages.h"

namespace olvenk::core {
namespace {

// PE/COFF: "MZ" at 0, the offset of the "PE\0\0" signature as a 32-bit number at 0x3C; behind
// the signature the COFF header (machine at +4) and the optional header (magic at +24,
// subsystem at +24+68).
constexpr std::size_t kPEOffsetAt = 0x3C;
constexpr std::uint16_t kMachineX64 = 0x8664;
constexpr std::uint16_t kMachineARM64 = 0xAA64;
constexpr std::uint16_t kSubsystemEFIApp = 10;
// Linux/x86 boot protocol: the boot sector's 0x55 0xAA at 0x1FE and "HdrS" at 0x202.
constexpr std::size_t kBootFlagAt = 0x1FE;
constexpr std::size_t kHeaderMagicAt = 0x202;

struct PE {
  std::uint16_t machine = 0, subsystem = 0;
};

std::optional<PE> peHeader(std::string_view h) {
  ByteView v(h.data(), h.size());
  if (v.Str(0, 2) != "MZ") return std::nullopt;
  auto at = v.U32le(kPEOffsetAt);
  if (!at || v.Str(*at, 4) != std::string_view("PE\0\0", 4)) return std::nullopt;
  auto machine = v.U16le(*at + 4), subsystem = v.U16le(*at + 24 + 68);
  if (!machine || !subsystem) return std::nullopt;
  return PE{*machine, *subsystem};
}

bool linuxBootImage(std::string_view h) {
  ByteView v(h.data(), h.size());
  return v.U16le(kBootFlagAt) == 0xAA55 && v.Str(kHeaderMagicAt, 4) == "HdrS";
}

// Printable UTF-8 and white space only, over the first 512 bytes (a sequence cut at the end of
// that window counts as text).
bool looksLikeText(std::string_view h) {
  std::string_view start = h.substr(0, 512);
  if (start.empty()) return false;
  for (std::size_t i = 0; i < start.size();) {
    auto u = static_cast<unsigned char>(start[i]);
    if (u < 0x80) {
      if (u < 0x20 && u != '\t' && u != '\n' && u != '\r') return false;
      if (u == 0x7F) return false;
      ++i;
      continue;
    }
    Rune r = DecodeRune(h, i);
    if (!r.valid && i + 4 < start.size()) return false;
    i += r.size;
  }
  return true;
}

bool efiProgram(std::string_view h, std::uint16_t machine) {
  auto pe = peHeader(h);
  return pe && pe->machine == machine && pe->subsystem == kSubsystemEFIApp;
}

}  // namespace

std::string DescribeBootFile(std::string_view h) {
  namespace m = settingsmsg;
  if (h.empty()) return m::kFileEmpty;
  if (auto pe = peHeader(h)) {
    if (pe->subsystem != kSubsystemEFIApp) return m::kFileWindowsProgram;
    if (pe->machine == kMachineX64) return linuxBootImage(h) ? m::kFileBoth : m::kFileEFIx64;
    if (pe->machine == kMachineARM64) return m::kFileEFIARM64;
    return m::kFileEFIOther;
  }
  if (linuxBootImage(h)) return m::kFileLinuxOnly;
  if (looksLikeText(h)) return m::kFileText;
  return m::kFileUnknown;
}

std::string BootFileProblem(std::string_view name, std::string_view h) {
  namespace m = settingsmsg;
  auto refuse = [&](const char* format) { return fmt::format(fmt::runtime(format), name, DescribeBootFile(h)); };
  if (name == "wimboot") return linuxBootImage(h) && efiProgram(h, kMachineX64) ? "" : refuse(m::kNotWimboot);
  if (name == "ipxe-arm64.efi") return efiProgram(h, kMachineARM64) ? "" : refuse(m::kNotEFIARM64);
  if (name.ends_with(".efi")) return efiProgram(h, kMachineX64) ? "" : refuse(m::kNotEFIx64);
  // A BIOS PXE program is bare 16-bit code loaded at 0:7C00: refuse what it plainly is not.
  if (h.empty() || peHeader(h) || linuxBootImage(h) || looksLikeText(h)) return refuse(m::kNotPXE);
  return "";
}

}  // namespace olvenk::core
