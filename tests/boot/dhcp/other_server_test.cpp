// Telling another DHCP or PXE server's answers from ours, datagram by datagram; and the
// responder's own answers never count as another server's.
#include <gtest/gtest.h>

#include "boot/dhcp/other_server.h"
#include "boot/dhcp/server.h"
#include "platform/clock.h"

namespace olvenk::dhcp {
namespace {

using namespace std::string_literals;

IPv4 ip(const char* text) { return *IPv4::Parse(text); }

// Builds a client's message (op 1) or a server's reply (op 2). Type 0 leaves the message type
// option out, which makes it plain BOOTP.
Packet message(std::uint8_t op, std::uint8_t type) {
  Packet p;
  p.Op = op;
  p.HType = 1;
  p.HLen = 6;
  // The s suffix keeps the zero third byte; as a C string the address would end after two bytes.
  p.CHAddr = "\x52\x54\x00\x12\x34\x56"s;
  if (type) p.Options[kOptMessageType] = std::string(1, static_cast<char>(type));
  return p;
}

Packet from(Packet p, const char* server) {
  auto a = ip(server).v;
  p.Options[kOptServerID] = std::string{static_cast<char>(a >> 24), static_cast<char>(a >> 16),
                                        static_cast<char>(a >> 8), static_cast<char>(a)};
  return p;
}

}  // namespace

TEST(OtherServer, WhatEachDatagramShows) {
  const IPv4 ours = ip("192.0.2.1");
  const UDPAddr router{ip("192.168.1.1"), 67};
  // The fields from server on are compared only when spotted is true. seen tells a server's own
  // reply from a client's REQUEST that merely names the server.
  struct Case {
    const char* name;
    Packet p;
    int port;
    std::optional<UDPAddr> src;
    bool spotted;
    std::string server, file;
    bool pxe, seen;
  };
  // This offer has a boot file but no vendor class, and the next has the vendor class but no file;
  // either one is enough to count as PXE.
  Packet pxeOffer = from(message(2, kOffer), "192.168.1.1");
  pxeOffer.File = "pxelinux.0";
  Packet vendorOnly = from(message(2, kOffer), "192.168.1.2");
  vendorOnly.Options[kOptVendorClass] = "PXEClient";
  Packet option67 = from(message(2, kAck), "192.168.1.3");
  option67.File = "ignored.0";
  // The value ends in a NUL that the expected file name lacks, so the terminator has to be
  // stripped.
  option67.Options[kOptBootFile] = "boot\\x64\\wdsnbp.com"s + '\0';
  // With neither a message type nor a server identifier, the sender's address is the one thing
  // left to name the server.
  Packet bootp = message(2, 0);
  Packet ourOffer = from(message(2, kOffer), "192.0.2.1");
  ourOffer.File = "undionly.kpxe";
  // The same client REQUEST appears on ports 67 and 4011: on 67 the server it names is one the
  // client has chosen, on 4011 it says nothing about another server.
  const Case cases[] = {
      {"a DHCP server's offer with a boot file", pxeOffer, 68, router, true, "192.168.1.1", "pxelinux.0", true, true},
      {"a PXE offer without a file", vendorOnly, 68, router, true, "192.168.1.2", "", true, true},
      {"option 67 wins over the file field", option67, 67, router, true, "192.168.1.3", "boot\\x64\\wdsnbp.com", true,
       true},
      {"a plain ACK", from(message(2, kAck), "192.168.1.1"), 68, router, true, "192.168.1.1", "", false, true},
      {"a BOOTP reply: the source stands in for the server", bootp, 68, router, true, "192.168.1.1", "", false, true},
      {"our own offer", ourOffer, 68, UDPAddr{ours, 67}, false, "", "", false, false},
      {"a NAK", from(message(2, 6), "192.168.1.1"), 68, router, false, "", "", false, false},
      {"a reply without a server or a source", message(2, kOffer), 68, std::nullopt, false, "", "", false, false},
      {"a client taking another server's offer", from(message(1, kRequest), "192.168.1.1"), 67, UDPAddr{}, true,
       "192.168.1.1", "", false, false},
      {"a client taking ours", from(message(1, kRequest), "192.0.2.1"), 67, UDPAddr{}, false, "", "", false, false},
      {"a REQUEST on the PXE port", from(message(1, kRequest), "192.168.1.1"), 4011, UDPAddr{}, false, "", "", false,
       false},
      {"a DISCOVER", message(1, kDiscover), 67, UDPAddr{}, false, "", "", false, false},
  };
  for (const auto& c : cases) {
    auto o = SpotOtherServer(c.p, c.src, c.port, ours);
    ASSERT_EQ(o.has_value(), c.spotted) << c.name;
    // Reached without a result only where none was expected, so there is nothing further to
    // compare.
    if (!o) continue;
    EXPECT_EQ(o->Server.String(), c.server) << c.name;
    EXPECT_EQ(o->BootFile, c.file) << c.name;
    EXPECT_EQ(o->PXE, c.pxe) << c.name;
    EXPECT_EQ(o->Seen, c.seen) << c.name;
    EXPECT_EQ(o->Client, "52:54:00:12:34:56") << c.name;
  }
  // With no announced address every server is another one.
  EXPECT_TRUE(SpotOtherServer(ourOffer, UDPAddr{ours, 67}, 68, std::nullopt));
}

TEST(OtherServer, TheResponderNeverSpotsItself) {
  // Every answer the responder gives, received back (as a broadcast is), is ours.
  platform::ManualClock clock{Time::FromUnix(1'700'000'000)};
  DHCPServer server{clock};
  DHCPConfig cfg{.ServerIP = ip("192.0.2.1"),
                 .HTTPPort = 8080,
                 .Mode = "full",
                 .PoolStart = ip("192.0.2.100"),
                 .PoolEnd = ip("192.0.2.110")};
  server.SetConfig(cfg);
  Packet discover = message(1, kDiscover);
  discover.Options[kOptVendorClass] = "PXEClient:Arch:00000:UNDI:002001";
  // Two zero bytes, which again need the s suffix: a plain literal would give an empty option.
  discover.Options[kOptClientArch] = "\x00\x00"s;
  int answered = 0;
  for (int port : {67, 4011}) {
    for (std::uint8_t type : {kDiscover, kRequest}) {
      // A fresh copy each round, so that only the message type differs between the requests.
      Packet req = discover;
      req.Options[kOptMessageType] = std::string(1, static_cast<char>(type));
      auto reply = server.Respond(req, port, UDPAddr{});
      // No answer is allowed here; the count after the loop keeps the test from passing with too
      // few replies.
      if (!reply) continue;
      ++answered;
      // The reply goes through its encoded form, so the check sees what a receiver would parse and
      // not the responder's own object.
      const std::string bytes = reply->Marshal();
      auto wire = ParsePacket(Bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
      ASSERT_TRUE(wire);
      EXPECT_FALSE(SpotOtherServer(*wire, UDPAddr{ip("192.0.2.1"), static_cast<std::uint16_t>(port)}, 68, cfg.ServerIP))
          << port << " " << int(type);
    }
  }
  // The fourth combination, a DISCOVER on 4011, gets no answer.
  EXPECT_EQ(answered, 3);  // OFFER and ACK on 67, ACK on 4011
}

}  // namespace olvenk::dhcp
