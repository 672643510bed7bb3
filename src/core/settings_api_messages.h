// User-facing texts of the settings and system operations.
#pragma once

namespace olvenk::core::settingsmsg {

// A boot loader upload over the size cap (the old loader stays).
inline constexpr const char* kBootFileTooLarge = "Boot files can be at most 32 MB";

// A boot loader upload of the wrong kind (the old loader stays): the loader's name, then what
// the file is.
inline constexpr const char* kNotWimboot =
    "That file is not wimboot: {} must be both a Linux/x86 boot image and a UEFI x64 program, as the wimboot "
    "release is, and this file is {}.";
inline constexpr const char* kNotEFIx64 = "{} must be a UEFI x64 program (an EFI PE image), and this file is {}.";
inline constexpr const char* kNotEFIARM64 = "{} must be a UEFI ARM64 program (an EFI PE image), and this file is {}.";
inline constexpr const char* kNotPXE = "{} must be a BIOS PXE boot program, and this file is {}.";
// What a refused file is.
inline constexpr const char* kFileEmpty = "empty";
inline constexpr const char* kFileWindowsProgram = "a Windows program, not a UEFI one";
inline constexpr const char* kFileBoth = "a Linux/x86 boot image and a UEFI x64 program";
inline constexpr const char* kFileEFIx64 = "a UEFI x64 program";
inline constexpr const char* kFileEFIARM64 = "a UEFI ARM64 program";
inline constexpr const char* kFileEFIOther = "a UEFI program for another processor";
inline constexpr const char* kFileLinuxOnly = "a Linux/x86 boot image without a UEFI part";
inline constexpr const char* kFileText = "a text or HTML file";
inline constexpr const char* kFileUnknown = "not a program OLVENK knows";

}  // namespace olvenk::core::settingsmsg
