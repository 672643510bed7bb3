// Architecture names and the boot-file choice.
#include "boot/dhcp/boot_file.h"

#include <fmt/core.h>

#include "boot/dhcp/messages.h"

namespace olvenk::dhcp {
namespace {

// Names client architectures and picks what a client boots. BootFileFor looks at the iPXE user
// class before the architecture, so a client already running iPXE gets its script URL, whatever
// its code, instead of being sent an iPXE binary again. The Secure Boot helpers build an image's
// loader and BCD names from patterns in messages.h.
enum ArchCode : std::uint16_t {
  kArchBIOS = 0,
  kArchEFIIA32 = 6,
  kArchEFIx64 = 7,
  kArchEFIBC = 9,
  kArchEFIARM32 = 10,
  kArchEFIARM64 = 11,
  kArchEFIx64HTTP = 16,
};

}  // namespace

std::string ArchName(std::uint16_t code) {
  switch (code) {
    case kArchBIOS: return "bios";
    case kArchEFIIA32: return "efi-ia32";
    case kArchEFIx64:
    case kArchEFIBC: return "efi-x64";
    case kArchEFIARM32: return "efi-arm32";
    case kArchEFIARM64: return "efi-arm64";
    case kArchEFIx64HTTP: return "efi-x64-http";
    default: return fmt::format(fmt::runtime(msg::kArchUnknown), code);
  }
}

std::optional<std::string> BootFileFor(const Packet& p, const DHCPConfig& cfg) {
  if (p.IsIPXE()) {
    std::string host = cfg.ServerIP.value_or(IPv4{}).String();
    // Port 8080 becomes ":8080"; 0 and 80 add nothing, as 80 is what an http URL means without a
    // port.
    std::string port = cfg.HTTPPort == 0 || cfg.HTTPPort == 80 ? "" : fmt::format(":{}", cfg.HTTPPort);
    return fmt::format(fmt::runtime(msg::kStartScriptURL), host, port, MACText(p.CHAddr));
  }
  switch (p.Arch()) {
    // A missing or short option 93 also lands here, because Packet::Arch returns 0 for it.
    case kArchBIOS: return msg::kBootBIOS;
    case kArchEFIIA32: return std::nullopt;
    case kArchEFIARM64: return msg::kBootARM64;
    default: return msg::kBootEFI;
  }
}

bool IsUEFIx64Firmware(const Packet& p) {
  const std::uint16_t arch = p.Arch();
  return !p.IsIPXE() && (arch == kArchEFIx64 || arch == kArchEFIBC);
}

std::string SecureBootLoader(const std::string& imageID) {
  return fmt::format(fmt::runtime(msg::kSecureBootLoader), imageID);
}

bool IsSecureBootLoader(std::string_view file) {
  // Prefix and ending repeat those of kSecureBootLoader, so a change to that pattern has to be
  // made here too.
  return file.starts_with(msg::kSecureBootPrefix) && file.ends_with("/bootx64.efi");
}

std::string SecureBootBCD(const std::string& imageID) {
  return fmt::format(fmt::runtime(msg::kSecureBootBCD), imageID);
}

}  // namespace olvenk::dhcp
