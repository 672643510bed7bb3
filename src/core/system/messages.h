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

namespace olvenk::core::msg {

inline constexpr const char* kHealthCannotSave = "Records cannot be saved: ";

// The check of other DHCP and PXE servers on the bench network.
inline constexpr const char* kOtherServersName = "Other DHCP/PXE servers";

inline constexpr const char* kNoOtherServers = "No other DHCP or PXE server seen";

inline constexpr const char* kOtherServersOff = "Network boot is off";

inline constexpr const char* kOtherServers = "Another DHCP/PXE server answers on this network: ";

inline constexpr const char* kOtherBootFile = "{} offers boot file {}";

inline constexpr const char* kOtherPXE = "{} answers PXE clients";

inline constexpr const char* kOtherDHCP = "{} hands out addresses";

inline constexpr const char* kOtherServersFixFull =
    "Turn off the other DHCP server on the bench network (often the router's), or set Network boot to ProxyDHCP to "
    "work beside it";

inline constexpr const char* kOtherServersFixProxy =
    "Turn off network boot on the other server (WDS, a router's boot option) or keep it off the bench network: "
    "machines may start its boot file instead of OLVENK";

inline constexpr const char* kSameSerial = "Same serial as {}, from another network card";

}  // namespace olvenk::core::msg
