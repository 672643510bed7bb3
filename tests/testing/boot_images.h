// Small stand-ins for boot loaders, with the headers the upload check reads: an EFI PE program
// of a processor, and a Linux/x86 boot image that may also be one (as wimboot is).
#pragma once

#include <cstdint>
#include <string>

namespace olvenk::testing {

inline void putLE(std::string& s, std::size_t at, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}

struct BootImageShape {
  bool pe = true;                  // "MZ" and a PE header
  std::uint16_t machine = 0x8664;  // x64; 0xAA64 arm64
  std::uint16_t subsystem = 10;    // EFI application; 3 a Windows console program
  bool linuxBoot = false;          // 0x55AA at 0x1FE and "HdrS" at 0x202
};

// size bytes (at least 4 KiB) of the shape, the rest filled with a byte pattern.
inline std::string BootImage(BootImageShape s, std::size_t size = 4096) {
  std::string b(size < 4096 ? 4096 : size, '\0');
  for (std::size_t i = 0x400; i < b.size(); ++i) b[i] = static_cast<char>(i * 7 + 1);
  if (s.pe) {
    b[0] = 'M';
    b[1] = 'Z';
    putLE(b, 0x3C, 0x300, 4);
    b.replace(0x300, 4, std::string("PE\0\0", 4));
    putLE(b, 0x304, s.machine, 2);
    putLE(b, 0x318, 0x20B, 2);  // PE32+
    putLE(b, 0x318 + 68, s.subsystem, 2);
  }
  if (s.linuxBoot) {
    putLE(b, 0x1FE, 0xAA55, 2);
    b.replace(0x202, 4, "HdrS");
  }
  return b;
}

// wimboot as released: both a Linux/x86 boot image and a UEFI x64 program.
inline std::string Wimboot(std::size_t size = 4096) { return BootImage({.linuxBoot = true}, size); }

}  // namespace olvenk::testing
