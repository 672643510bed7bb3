// Decoding the identity a start script sends.
#include "boot/ipxe/menu_request.h"

#include "base/strings.h"
#include "base/utf8.h"

namespace olvenk::ipxe {

// Builds a menu request field by field, looking up the hexraw mark once at the start because it
// changes how the three SMBIOS texts are read.
MenuRequest ReadMenuRequest(const std::function<std::string(std::string_view)>& query) {
  const bool hexraw = query(kSMBIOSParam) == kSMBIOSHexRaw;
  auto smbios = [&](std::string_view name) {
    std::string v = query(name);
    if (hexraw) v = HexDecode(v).value_or("");
    // Hex comes off first, since the decoded bytes are what may need the Latin-1 reading: a marked
    // "4142" gives "AB".
    return UTF8OrLatin1(v);
  };
  MenuRequest r;
  r.MAC = UTF8OrLatin1(query("mac"));
  r.Serial = smbios("serial");
  r.UUID = UTF8OrLatin1(query("uuid"));
  r.Manufacturer = smbios("manufacturer");
  r.Product = smbios("product");
  r.Platform = UTF8OrLatin1(query("platform"));
  return r;
}

}  // namespace olvenk::ipxe
