// The DHCP codec: parsing requests, encoding replies, client classification, boot-file choice.
#include "boot/dhcp/packet.h"

#include <gtest/gtest.h>

#include "boot/dhcp/boot_file.h"
#include "boot/dhcp/messages.h"

namespace olvenk::dhcp {
namespace {

using namespace std::string_literals;

// A request header with the cookie, followed by the given option bytes.
std::string request(std::string_view options = "", std::uint8_t hlen = 6) {
  // 236 bytes of fixed fields and 4 of cookie. The zero fill leaves the fields not set below
  // empty.
  std::string b(240, '\0');
  b[0] = 1;
  b[1] = 1;
  b[2] = static_cast<char>(hlen);
  // Multi-byte fields are big-endian: these four bytes read back as 0x12345678, and 0x80 at offset
  // 10 as flags 0x8000.
  b[4] = 0x12, b[5] = 0x34, b[6] = 0x56, b[7] = 0x78;
  b[8] = 0, b[9] = 4;
  b[10] = static_cast<char>(0x80);
  b[24] = 10, b[25] = 1, b[26] = 2, b[27] = 1;
  const char mac[] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
  // The length is given because the address begins with a zero byte. It fills 6 of the field's 16
  // bytes.
  b.replace(28, 6, mac, 6);
  b.replace(44, 4, "host");
  b.replace(108, 8, "pxelinux");
  b[236] = 99, b[237] = static_cast<char>(130), b[238] = 83, b[239] = 99;
  return b + std::string(options);
}

// The bytes are viewed in place, not copied, so b must live until the call returns.
Result<Packet> parse(const std::string& b) {
  return ParsePacket(Bytes(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()));
}

// The length goes into one byte, so a value may have at most 255 bytes; 256 would be written as 0.
// Longer options have to be built from several calls.
std::string opt(std::uint8_t code, std::string_view value) {
  return std::string{static_cast<char>(code), static_cast<char>(value.size())} + std::string(value);
}

TEST(ParsePacket, ReadsTheFixedFields) {
  auto p = parse(request(opt(53, "\x01") + "\xff"));
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ(p->Op, 1);
  EXPECT_EQ(p->XID, 0x12345678u);
  EXPECT_EQ(p->Secs, 4);
  EXPECT_EQ(p->Flags, 0x8000);
  EXPECT_EQ(p->GIAddr.String(), "10.1.2.1");
  EXPECT_EQ(MACText(p->CHAddr), "00:1a:2b:3c:4d:5e");
  EXPECT_EQ(p->SName, "host");
  EXPECT_EQ(p->File, "pxelinux");
  EXPECT_EQ(p->MsgType(), kDiscover);
  // Parsing fills Options but not the order that SetOption records, and Marshal writes by that
  // order.
  EXPECT_TRUE(p->Order().empty());
}

TEST(ParsePacket, RejectsShortOrCookielessDatagrams) {
  auto b = request();
  // 239 bytes is one short of header and cookie, so the length is refused before the cookie is
  // compared.
  EXPECT_EQ(parse(b.substr(0, 239)).error().Message(), msg::kPacketTooShort);
  // One wrong byte of the four is enough to lose the cookie.
  b[238] = 0;
  EXPECT_EQ(parse(b).error().Message(), msg::kMissingCookie);
  // Exactly the header with the cookie and nothing after it is a packet without options.
  auto bare = parse(request());
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->Options.empty());
}

TEST(ParsePacket, WalksTheOptionArea) {
  struct Case {
    const char* name;
    std::string options;
    std::map<std::uint8_t, std::string> want;
  };
  // Neither part is a full 255 bytes, so the parts must be joined because the code repeats, not
  // because the first one is full.
  const std::string v200(200, 'a'), v100(100, 'b');
  // The walk is lenient: a broken option ends it without failing the packet. In the third case
  // option 60 claims 9 bytes where 3 are left, so it is dropped and option 53 stays.
  const Case cases[] = {
      {"pads are skipped", std::string("\0\0", 2) + opt(60, "PXEClient") + "\xff", {{60, "PXEClient"}}},
      {"end stops the walk", opt(53, "\x03") + "\xff" + opt(60, "X"), {{53, "\x03"}}},
      {"a value past the end keeps the earlier options", opt(53, "\x01") + "\x3c\x09PXE", {{53, "\x01"}}},
      {"a code without its length byte ends the walk", opt(53, "\x01") + "\x3c", {{53, "\x01"}}},
      {"repeated codes concatenate (long options)", opt(67, v200) + opt(67, v100) + "\xff", {{67, v200 + v100}}},
      {"zero-length values are kept", opt(77, "") + "\xff", {{77, ""}}},
  };
  for (const auto& c : cases) {
    auto p = parse(request(c.options));
    ASSERT_TRUE(p) << c.name;
    EXPECT_EQ(p->Options, c.want) << c.name;
  }
}

TEST(ParsePacket, HardwareAddressLengthIsBounded) {
  // The header still holds six address bytes, but a length of 0 gives an empty address.
  EXPECT_EQ(parse(request("", 0))->CHAddr, "");
  // The length byte comes from the sender, so it is capped at the 16 bytes the field has; 200
  // would otherwise run on into the server name.
  EXPECT_EQ(parse(request("", 200))->CHAddr.size(), 16u);
}

TEST(Marshal, WritesFieldsOptionsInOrderAndPadding) {
  Packet p;
  p.Op = 2;
  p.HType = 1;
  p.HLen = 6;
  p.XID = 0xdeadbeef;
  p.Flags = 0x8000;
  p.YIAddr = *IPv4::Parse("192.0.2.10");
  p.SIAddr = *IPv4::Parse("192.0.2.1");
  p.CHAddr = std::string("\x00\x1a\x2b\x3c\x4d\x5e", 6);
  // Longer than its 64-byte field, to show the cut: 63 characters are kept and the last byte stays
  // NUL.
  p.SName = std::string(100, 's');
  p.File = "undionly.kpxe";
  p.SetOption(53, "\x02");
  p.SetOption(54, "\xc0\x00\x02\x01"s);
  p.SetOption(60, "PXEClient");
  p.SetOption(53, "\x05");      // replaced, keeps its first place
  p.Options[99] = "invisible";  // never set through setOption: not written

  const std::string b = p.Marshal();
  // Asserted first because substr throws when its start lies past the end.
  ASSERT_EQ(b.size(), 300u);
  EXPECT_EQ(b.substr(0, 4), "\x02\x01\x06\x00"s);
  EXPECT_EQ(b.substr(4, 4), "\xde\xad\xbe\xef");
  EXPECT_EQ(b.substr(16, 4), "\xc0\x00\x02\x0a"s);
  EXPECT_EQ(b.substr(44, 64), std::string(63, 's') + '\0');
  EXPECT_EQ(b.substr(108, 14), std::string("undionly.kpxe\0", 14));
  EXPECT_EQ(b.substr(236, 4), "\x63\x82\x53\x63");
  // 3 + 6 + 11 bytes of options and the end marker make 21, so the packet would end at 261 and 39
  // zero bytes bring it to 300.
  const std::string options = opt(53, "\x05") + opt(54, "\xc0\x00\x02\x01"s) + opt(60, "PXEClient") + "\xff";
  EXPECT_EQ(b.substr(240, options.size()), options);
  EXPECT_EQ(b.substr(240 + options.size()), std::string(300 - 240 - options.size(), '\0'));

  auto back = parse(b);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->XID, p.XID);
  EXPECT_EQ(back->YIAddr, p.YIAddr);
  EXPECT_EQ(back->CHAddr, p.CHAddr);
  EXPECT_EQ(back->SName, std::string(63, 's'));
  // Option 99 was put into the map without SetOption, so it never reached the wire.
  EXPECT_EQ(back->Options.count(99), 0u);
}

TEST(Marshal, SplitsLongValuesAndSkipsPaddingWhenLong) {
  struct Case {
    std::size_t len;
    std::vector<std::size_t> chunks;
  };
  // An empty value still takes one option of length 0. At 255 one option is just full, and 256
  // needs a second one for the last byte.
  for (const Case& c :
       {Case{0, {0}}, Case{255, {255}}, Case{256, {255, 1}}, Case{300, {255, 45}}, Case{600, {255, 255, 90}}}) {
    Packet p;
    p.SetOption(67, std::string(c.len, 'f'));
    const std::string b = p.Marshal();
    std::size_t off = 240;
    for (std::size_t chunk : c.chunks) {
      // Compared as unsigned, since a plain char may be signed and 255 would then read as -1.
      ASSERT_EQ(static_cast<std::uint8_t>(b[off]), 67) << c.len;
      ASSERT_EQ(static_cast<std::uint8_t>(b[off + 1]), chunk) << c.len;
      // Steps over the code byte, the length byte and the chunk. For 300 bytes, off goes 240, 497,
      // 544, and the end marker sits at 544.
      off += 2 + chunk;
    }
    EXPECT_EQ(static_cast<std::uint8_t>(b[off]), 255) << c.len;
    // 300 is a minimum, not a block size: the 300-byte value gives a packet of 545 bytes, and just
    // the empty one is padded.
    EXPECT_EQ(b.size(), std::max<std::size_t>(300, off + 1)) << c.len;
    EXPECT_EQ(parse(b)->Options.at(67), std::string(c.len, 'f'));
  }
}

TEST(Classify, MessageTypeArchitectureAndClient) {
  struct Case {
    const char* name;
    std::string options;
    std::uint8_t op;
    std::uint8_t msgType;
    std::uint16_t arch;
    bool pxe, ipxe;
  };
  // Missing or malformed options read as 0, so a message type of two bytes or an architecture of
  // one byte looks the same as none. The vendor class must begin with the full "PXEClient", while
  // "iPXE" may stand anywhere in the user class, in exactly that case.
  const Case cases[] = {
      {"QEMU iPXE ROM",
       opt(53, "\x01") + opt(60, "PXEClient:Arch:00000:UNDI:002001") + opt(93, std::string("\0\0", 2)) +
           opt(77, "iPXE"),
       1, 1, 0, true, true},
      {"OVMF", opt(53, "\x01") + opt(60, "PXEClient:Arch:00007:UNDI:003000") + opt(93, std::string("\0\x07", 2)), 1, 1,
       7, true, false},
      {"reply op is not a PXE request", opt(60, "PXEClient"), 2, 0, 0, false, false},
      {"PXEClien is not enough", opt(60, "PXEClien"), 1, 0, 0, false, false},
      {"HTTP boot client", opt(60, "HTTPClient:Arch:00016"), 1, 0, 0, false, false},
      {"two-byte message type is malformed", opt(53, "\x01\x01"), 1, 0, 0, false, false},
      {"one-byte arch counts as BIOS", opt(93, "\x07"), 1, 0, 0, false, false},
      {"arch reads the first two bytes", opt(93, "\x00\x0b\x00\x07"s), 1, 0, 11, false, false},
      {"iPXE inside a longer user class", opt(60, "PXEClient") + opt(77, "xiPXE-1.21"), 1, 0, 0, true, true},
      {"user class case matters", opt(60, "PXEClient") + opt(77, "ipxe"), 1, 0, 0, true, false},
  };
  for (const auto& c : cases) {
    auto b = request(c.options + "\xff");
    // request() writes op 1; this sets the case's own, since a reply with the same vendor class
    // must not count as PXE.
    b[0] = static_cast<char>(c.op);
    auto p = parse(b);
    ASSERT_TRUE(p) << c.name;
    EXPECT_EQ(p->MsgType(), c.msgType) << c.name;
    EXPECT_EQ(p->Arch(), c.arch) << c.name;
    EXPECT_EQ(p->IsPXE(), c.pxe) << c.name;
    EXPECT_EQ(p->IsIPXE(), c.ipxe) << c.name;
  }
}

TEST(BootFile, ByArchitectureAndForIPXE) {
  struct Case {
    std::uint16_t arch;
    const char* name;
    std::optional<std::string> file;
  };
  // Architecture 6 has a name but no boot file, so the result is nullopt. An unknown number such
  // as 300 gets a name made from it and still falls back to ipxe.efi.
  const Case cases[] = {
      {0, "bios", "undionly.kpxe"},     {6, "efi-ia32", std::nullopt}, {7, "efi-x64", "ipxe.efi"},
      {9, "efi-x64", "ipxe.efi"},       {10, "efi-arm32", "ipxe.efi"}, {11, "efi-arm64", "ipxe-arm64.efi"},
      {16, "efi-x64-http", "ipxe.efi"}, {300, "arch-300", "ipxe.efi"},
  };
  DHCPConfig cfg{.ServerIP = IPv4::Parse("10.0.0.5"), .HTTPPort = 8080};
  for (const auto& c : cases) {
    Packet p;
    // Big-endian as on the wire: 300 becomes 01 2c.
    p.Options[93] = std::string{static_cast<char>(c.arch >> 8), static_cast<char>(c.arch & 0xff)};
    EXPECT_EQ(ArchName(c.arch), c.name);
    EXPECT_EQ(BootFileFor(p, cfg), c.file) << c.arch;
  }

  Packet ipxe;
  ipxe.CHAddr = std::string("\x00\x1a\x2b\x3c\x4d\x5e", 6);
  ipxe.Options[77] = "iPXE";
  ipxe.Options[93] = std::string("\0\x06", 2);  // the architecture does not matter any more
  // Architecture 6 got no file above, yet here it gets the start URL: the iPXE check comes before
  // the choice by architecture. The user class alone decides, as this packet has no vendor class.
  EXPECT_EQ(BootFileFor(ipxe, cfg), "http://10.0.0.5:8080/boot/ipxe/start?mac=00:1a:2b:3c:4d:5e");
  // Port 0 (not set) and 80, the HTTP default, both leave the port out of the URL.
  for (int port : {0, 80}) {
    cfg.HTTPPort = port;
    EXPECT_EQ(BootFileFor(ipxe, cfg), "http://10.0.0.5/boot/ipxe/start?mac=00:1a:2b:3c:4d:5e");
  }
}

}  // namespace
}  // namespace olvenk::dhcp
