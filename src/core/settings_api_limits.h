// Tunables of the settings and system operations, with unit and reason.
#pragma once

#include <cstdint>

namespace olvenk::core::settingslimits {

// Largest boot loader accepted, bytes (32 MiB): wimboot and the iPXE loaders are well under
// 2 MiB; the cap keeps a wrong file from filling the boot folder.
inline constexpr std::uint64_t kMaxBootFile = 32ull << 20;
// Bytes of an upload's start read for its format check: PE headers sit within the first few
// hundred bytes of every EFI program, the Linux boot header at 0x1FE.
inline constexpr std::size_t kFormatHead = 64 << 10;
// Bytes copied from an upload per write.
inline constexpr std::size_t kCopyBuffer = 1 << 20;

}  // namespace olvenk::core::settingslimits
