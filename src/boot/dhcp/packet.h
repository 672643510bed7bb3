// Packet: the DHCP message (BOOTP with RFC 2132 options), its parser and its encoder.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/ipv4.h"

namespace olvenk::dhcp {

// Option codes the responder reads or writes.
enum OptionCode : std::uint8_t {
  kOptPad = 0,
  kOptSubnetMask = 1,
  kOptRouter = 3,
  kOptDNS = 6,
  kOptVendorInfo = 43,
  kOptLeaseTime = 51,
  kOptMessageType = 53,
  kOptServerID = 54,
  kOptVendorClass = 60,
  kOptTFTPServer = 66,
  kOptBootFile = 67,
  kOptUserClass = 77,
  kOptClientArch = 93,
  kOptClientUUID = 97,
  // The BCD path the Windows boot manager loads (the option Windows Deployment Services sends).
  kOptBCDPath = 252,
  kOptEnd = 255,
};

// DHCP message types (option 53).
enum MessageType : std::uint8_t {
  kDiscover = 1,
  kOffer = 2,
  kRequest = 3,
  kAck = 5,
  kRelease = 7,
  kInform = 8,
};

// One DHCP message. Wire layout (big-endian):
//   0 op | 1 htype | 2 hlen | 3 hops | 4 xid(4) | 8 secs(2) | 10 flags(2) | 12 ciaddr | 16 yiaddr
//   20 siaddr | 24 giaddr | 28 chaddr(16) | 44 sname(64) | 108 file(128) | 236 cookie 99.130.83.99
//   240 options: code, length, value; 0 pads, 255 ends.
struct Packet {
  std::uint8_t Op = 0;  // 1 request, 2 reply
  std::uint8_t HType = 0;
  std::uint8_t HLen = 0;
  std::uint8_t Hops = 0;
  std::uint32_t XID = 0;
  std::uint16_t Secs = 0;
  std::uint16_t Flags = 0;              // bit 15: broadcast
  IPv4 CIAddr, YIAddr, SIAddr, GIAddr;  // 0.0.0.0 when unset
  std::string CHAddr;                   // hardware address bytes, at most 16
  std::string SName;
  std::string File;
  // Option values by code; a code repeated on the wire holds the concatenation (RFC 3396).
  std::map<std::uint8_t, std::string> Options;

  // Sets option code to value. A new code is appended to the encoding order; setting a code
  // again replaces its value and keeps its first position.
  void SetOption(std::uint8_t code, std::string value);
  // The codes Marshal writes, in the order they were first set (empty for a parsed packet).
  const std::vector<std::uint8_t>& Order() const { return order_; }
  // The value of an option, or nullptr when absent.
  const std::string* Option(std::uint8_t code) const;

  // Option 53 when it is exactly one byte, else 0.
  std::uint8_t MsgType() const;
  // The first two bytes of option 93 (big-endian) when it has at least two, else 0 (BIOS).
  std::uint16_t Arch() const;
  // A request whose vendor class (option 60) begins with "PXEClient".
  bool IsPXE() const;
  // A user class (option 77) containing "iPXE" (case matters).
  bool IsIPXE() const;

  // The reply on the wire: fixed fields (sname cut to 63 and file to 127 bytes, so both end
  // with a zero byte), the cookie, the options of order() (values of 256 bytes or more split
  // into 255-byte chunks under the same code), the end option, and zero padding up to 300
  // bytes. Options set directly in Options without setOption are not written.
  std::string Marshal() const;

 private:
  std::vector<std::uint8_t> order_;
};

// Decodes one received datagram. Fails with "packet too short" below 240 bytes and with
// "missing DHCP magic cookie" when bytes 236-239 are not the cookie. An option area that
// ends early (no length byte, or a value past the end) keeps the options read so far.
Result<Packet> ParsePacket(Bytes data);

// The MAC text of a hardware address: lower-case hex pairs joined by ":" ("" for none).
std::string MACText(std::string_view hw);

// The bytes up to the first zero byte, or all of them.
std::string_view cstr(std::string_view field);

}  // namespace olvenk::dhcp
