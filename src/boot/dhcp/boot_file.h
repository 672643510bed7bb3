// Client architectures by name, and the boot file a PXE or iPXE client is told to load.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "boot/dhcp/config.h"
#include "boot/dhcp/packet.h"

namespace olvenk::dhcp {

// The name of a client system architecture code (option 93): "bios", "efi-ia32", "efi-x64",
// "efi-arm32", "efi-arm64", "efi-x64-http", or "arch-<code>" for the others.
std::string ArchName(std::uint16_t code);

// The boot file for this client. PXE firmware gets a TFTP name by architecture: BIOS
// "undionly.kpxe", ARM64 "ipxe-arm64.efi", every other UEFI "ipxe.efi", and 32-bit UEFI
// (code 6) nothing (nullopt). iPXE gets the HTTP URL of its start script on cfg.ServerIP
// (with ":port" unless HTTPPort is 0 or 80) carrying the client's MAC text.
std::optional<std::string> BootFileFor(const Packet& p, const DHCPConfig& cfg);

// UEFI x64 PXE firmware that is not iPXE (architecture 7 or 9, no iPXE user class): the machines
// the Secure Boot path serves.
bool IsUEFIx64Firmware(const Packet& p);
// The TFTP name of image imageID's Windows boot manager: "sb/<imageID>/bootx64.efi".
std::string SecureBootLoader(const std::string& imageID);
// Whether a boot file is the Windows boot manager of some image.
bool IsSecureBootLoader(std::string_view file);
// The BCD the boot manager of image imageID is told to load (option 252): "\sb\<imageID>\Boot\BCD".
std::string SecureBootBCD(const std::string& imageID);

}  // namespace olvenk::dhcp
