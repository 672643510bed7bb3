// The executable format each boot loader must have, checked on upload before it replaces one.
#pragma once

#include <string>
#include <string_view>

namespace olvenk::core {

// What the bytes at the start of a file are, in words ("a UEFI x64 program", "a text or HTML
// file", ...).
std::string DescribeBootFile(std::string_view head);

// Why head (at least the first 64 KiB of an upload, or all of a smaller one) cannot be the boot
// loader `name`, or "" when it can: the .efi loaders must be EFI PE programs of their processor,
// wimboot both a Linux/x86 boot image and a UEFI x64 program (as released; iPXE loads it with
// "kernel" on BIOS and UEFI alike), undionly.kpxe a BIOS PXE program (which has no header: only
// what it plainly is not is refused).
std::string BootFileProblem(std::string_view name, std::string_view head);

}  // namespace olvenk::core
