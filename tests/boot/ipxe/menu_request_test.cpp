#include <map>

#include <gtest/gtest.h>

#include "base/strings.h"
#include "boot/ipxe/menu_request.h"

using namespace olvenk;

namespace {

ipxe::MenuRequest read(const std::map<std::string, std::string, std::less<>>& q) {
  return ipxe::ReadMenuRequest([&](std::string_view name) {
    auto it = q.find(name);
    return it == q.end() ? std::string() : it->second;
  });
}

}  // namespace

// What iPXE's ${serial:hexraw} sends for each raw SMBIOS value, and the text the server records.
TEST(MenuRequest, HexTextsSurviveEveryByte) {
  const struct {
    std::string raw, text;
  } cases[] = {
      {"E2E SN/0001&x", "E2E SN/0001&x"},
      {"a=b&c=d", "a=b&c=d"},
      {"100%25 %", "100%25 %"},
      {"  two  spaces ", "  two  spaces "},
      {"S\xC3\xA9rial \xE2\x84\xA2", "S\xC3\xA9rial \xE2\x84\xA2"},  // UTF-8 stays as it is
      {"\xE9t\xE9", "\xC3\xA9t\xC3\xA9"},                            // Latin-1 bytes become UTF-8
      {"\xFF\x80 \xC3", "\xC3\xBF\xC2\x80 \xC3\x83"},                // stray bytes, a cut sequence
      {"", ""},
  };
  for (const auto& c : cases) {
    auto r = read({{"mac", "52-54-00-12-34-56"},
                   {"serial", HexEncode(c.raw)},
                   {"manufacturer", HexEncode(c.raw)},
                   {"product", HexEncode("Product " + c.raw)},
                   {"uuid", "4c4c4544-0042-3510-8052-b4c04f5a4d32"},
                   {"platform", "efi"},
                   {"smbios", "hexraw"}});
    EXPECT_EQ(r.Serial, c.text) << HexEncode(c.raw);
    EXPECT_EQ(r.Manufacturer, c.text) << HexEncode(c.raw);
    EXPECT_EQ(r.Product, "Product " + c.text);
    EXPECT_EQ(r.MAC, "52-54-00-12-34-56");
    EXPECT_EQ(r.UUID, "4c4c4544-0042-3510-8052-b4c04f5a4d32");
    EXPECT_EQ(r.Platform, "efi");
  }
}

TEST(MenuRequest, UnmarkedAndBrokenValues) {
  // Without the mark (an older or hand-written script) the values are plain text, made valid UTF-8.
  auto plain = read({{"mac", "52:54:00:12:34:56"}, {"serial", "ABCD12"}, {"product", "Caf\xE9"}});
  EXPECT_EQ(plain.Serial, "ABCD12");
  EXPECT_EQ(plain.Product, "Caf\xC3\xA9");
  // Marked: upper-case hex is read; odd lengths and non-hex digits count as not reported.
  auto marked = read({{"smbios", "hexraw"}, {"serial", "4142"}, {"manufacturer", "4A4b"}, {"product", "414"}});
  EXPECT_EQ(marked.Serial, "AB");
  EXPECT_EQ(marked.Manufacturer, "JK");
  EXPECT_EQ(marked.Product, "");
  EXPECT_EQ(read({{"smbios", "hexraw"}, {"serial", "E2E SN"}}).Serial, "");
}
