// The machine's identity in a menu request, as the start script sends it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace olvenk::ipxe {

// The start script marks its request with smbios=hexraw: serial, manufacturer and product are
// then hex pairs of their raw SMBIOS bytes.
inline constexpr std::string_view kSMBIOSParam = "smbios";
inline constexpr std::string_view kSMBIOSHexRaw = "hexraw";

struct MenuRequest {
  std::string MAC, Serial, UUID, Manufacturer, Product, Platform;
};

// Reads a menu request through query (name → decoded query value, "" when absent). Marked
// requests have their SMBIOS texts hex-decoded (a value that is not whole hex pairs counts as not
// reported); unmarked ones, from older or hand-written scripts, are taken as they are. Every text
// comes out as valid UTF-8, bytes that are not UTF-8 read as Latin-1.
MenuRequest ReadMenuRequest(const std::function<std::string(std::string_view)>& query);

}  // namespace olvenk::ipxe
