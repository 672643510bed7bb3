// TFTP request parsing, option negotiation and the packets the server sends.
#include "boot/tftp/packet.h"

#include <gtest/gtest.h>

#include "boot/tftp/messages.h"

namespace olvenk::tftp {
namespace {

using namespace std::string_literals;

// The explicit length keeps zero bytes inside the packet. The view into b is valid only during the
// call, and tests read the result after their temporary string is gone, so a Request has to own
// what it keeps.
std::expected<Request, Refusal> parse(const std::string& b) {
  return ParseRequest(Bytes(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()));
}

TEST(ParseRequest, ReadRequestsAndTheirOptions) {
  // An octal escape takes at most three digits, so "\0001468" is a zero byte followed by the text
  // 1468. The s suffix keeps the literal from ending at its first zero. The second blksize, 512,
  // wins over 1468.
  auto r = parse("\0\1boot/ipxe.efi\0octet\0BlkSize\0001468\0tsize\0000\0\0ignored\0blksize\000512\0dangling"s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Name, "boot/ipxe.efi");
  EXPECT_EQ(r->Mode, "octet");
  // Names are compared in lower case, a later pair replaces an earlier one, a pair with an
  // empty name is skipped, and a name without its value is dropped.
  EXPECT_EQ(r->Options, (std::map<std::string, std::string>{{"blksize", "512"}, {"tsize", "0"}}));

  // The mode may end with the packet instead of a zero byte.
  auto noTrailingZero = parse("\0\1loader\0netascii"s);
  ASSERT_TRUE(noTrailingZero);
  EXPECT_EQ(noTrailingZero->Mode, "netascii");
}

TEST(ParseRequest, Refusals) {
  struct Case {
    const char* name;
    std::string bytes;
    std::uint16_t code;
    const char* message;
  };
  // The opcode is judged before any string: 2 is refused as a write, other values and a packet too
  // short for an opcode as illegal. Only opcode 1 gets as far as the name and mode, where a
  // missing or empty one is malformed. Both of these share code 4, so the message tells them
  // apart.
  const Case cases[] = {
      {"write request", "\0\2file\0octet\0"s, 2, msg::kReadOnly},
      {"data on the server port", "\0\3\0\1abc"s, 4, msg::kIllegalOperation},
      {"opcode zero", "\0\0file\0octet\0"s, 4, msg::kIllegalOperation},
      {"one byte", "\1"s, 4, msg::kIllegalOperation},
      {"name without mode", "\0\1file\0"s, 4, msg::kMalformed},
      {"name without any zero", "\0\1file"s, 4, msg::kMalformed},
      {"empty name", "\0\1\0octet\0"s, 4, msg::kMalformed},
      {"nothing after the opcode", "\0\1"s, 4, msg::kMalformed},
  };
  for (const auto& c : cases) {
    auto r = parse(c.bytes);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().Code, c.code) << c.name;
    // Message is a C string, so the text is compared rather than the pointer.
    EXPECT_STREQ(r.error().Message, c.message) << c.name;
  }
}

TEST(Negotiate, BlockSizeTransferSizeAndWindow) {
  struct Case {
    std::map<std::string, std::string> options;
    std::size_t blockSize;
    std::size_t windowSize;
    std::vector<std::pair<std::string, std::string>> acked;
  };
  using P = std::vector<std::pair<std::string, std::string>>;
  // Too large a number is lowered to the limit, even one that overflows an integer: blksize to
  // 1468, windowsize to 64. Too small or not plain digits means the option is ignored, left out of
  // Acked, and the default of 512 or 1 stays. A tsize of 123 is still answered with the real size.
  const Case cases[] = {
      {{{"blksize", "1468"}, {"tsize", "0"}}, 1468, 1, P{{"blksize", "1468"}, {"tsize", "5000"}}},
      {{{"tsize", "123"}, {"blksize", "9000"}}, 1468, 1, P{{"blksize", "1468"}, {"tsize", "5000"}}},
      {{{"blksize", "99999999999999999999999"}}, 1468, 1, P{{"blksize", "1468"}}},
      {{{"blksize", "8"}}, 8, 1, P{{"blksize", "8"}}},
      {{{"blksize", "4"}}, 512, 1, P{}},
      {{{"blksize", "abc"}}, 512, 1, P{}},
      {{{"blksize", "-1468"}}, 512, 1, P{}},
      {{{"blksize", ""}}, 512, 1, P{}},
      {{{"timeout", "5"}}, 512, 1, P{}},
      {{}, 512, 1, P{}},
      // What OVMF asks, and atftp's window: acknowledged after blksize and tsize.
      {{{"windowsize", "4"}, {"blksize", "1468"}}, 1468, 4, P{{"blksize", "1468"}, {"windowsize", "4"}}},
      {{{"windowsize", "8"}, {"tsize", "0"}, {"blksize", "1468"}},
       1468,
       8,
       P{{"blksize", "1468"}, {"tsize", "5000"}, {"windowsize", "8"}}},
      {{{"windowsize", "1"}}, 512, 1, P{{"windowsize", "1"}}},
      {{{"windowsize", "64"}}, 512, 64, P{{"windowsize", "64"}}},
      {{{"windowsize", "65"}}, 512, 64, P{{"windowsize", "64"}}},
      {{{"windowsize", "65535"}}, 512, 64, P{{"windowsize", "64"}}},
      {{{"windowsize", "99999999999999999999999"}}, 512, 64, P{{"windowsize", "64"}}},
      {{{"windowsize", "0"}}, 512, 1, P{}},
      {{{"windowsize", "+4"}}, 512, 1, P{}},
      {{{"windowsize", ""}}, 512, 1, P{}},
  };
  for (const auto& c : cases) {
    Request r{.Name = "f", .Mode = "octet", .Options = c.options};
    // 5000 stands for the file size and comes back as tsize wherever a case asks for it.
    auto n = Negotiate(r, 5000);
    EXPECT_EQ(n.BlockSize, c.blockSize);
    EXPECT_EQ(n.WindowSize, c.windowSize);
    EXPECT_EQ(n.Acked, c.acked);
  }
}

TEST(Encode, ServerPackets) {
  Negotiation n{.BlockSize = 1468, .Acked = {{"blksize", "1468"}, {"tsize", "1024"}}};
  EXPECT_EQ(EncodeOACK(n), "\0\6blksize\0001468\0tsize\0001024\0"s);
  EXPECT_EQ(EncodeError(1, msg::kFileNotFound), "\0\5\0\1file not found\0"s);
  std::uint8_t header[4];
  // Two different high bytes show the order: 0xfffe goes out as ff, then fe, with neither changed
  // by sign.
  PutDataHeader(header, 0xfffe);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(header), 4), "\0\3\xff\xfe"s);
}

TEST(ParseClientPacket, AcksErrorsAndNoise) {
  auto classify = [](const std::string& b) {
    return ParseClientPacket(Bytes(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()));
  };
  // The bytes 1 and 2 make block 258, high byte first. An ACK cut to three bytes has only half a
  // block number and counts as noise, as does DATA, which a reading client has no reason to send.
  EXPECT_EQ(classify("\0\4\1\2"s).Type, ClientPacket::kAck);
  EXPECT_EQ(classify("\0\4\1\2"s).Block, 0x0102);
  EXPECT_EQ(classify("\0\5\0\0oops\0"s).Type, ClientPacket::kError);
  EXPECT_EQ(classify("\0\4\1"s).Type, ClientPacket::kOther);
  EXPECT_EQ(classify("\0\3\0\1data"s).Type, ClientPacket::kOther);
}

}  // namespace
}  // namespace olvenk::tftp
