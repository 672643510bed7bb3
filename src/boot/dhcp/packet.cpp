// DHCP message parsing and encoding.
#include "boot/dhcp/packet.h"

#include <algorithm>

#include "boot/dhcp/limits.h"
#include "boot/dhcp/messages.h"

namespace olvenk::dhcp {
namespace {

// Converts between DHCP datagrams and Packet. ParsePacket checks length and cookie, reads the
// fixed header and then walks the options; Marshal writes the same layout, with options in the
// order SetOption first saw them. The accessors interpret raw option values on demand and fall
// back to 0 or false when an option is absent.
constexpr std::size_t kHeaderSize = 240;
constexpr std::size_t kOffCHAddr = 28, kLenCHAddr = 16;
constexpr std::size_t kOffSName = 44, kLenSName = 64;
constexpr std::size_t kOffFile = 108, kLenFile = 128;
constexpr std::size_t kOffCookie = 236;
constexpr std::uint8_t kCookie[4] = {99, 130, 83, 99};

void putAddr(std::string& out, std::size_t off, IPv4 a) {
  std::string be;
  PutU32be(be, a.v);
  out.replace(off, 4, be);
}

// Copies at most max bytes of field into out at off; the rest of the slot stays zero.
void putField(std::string& out, std::size_t off, std::string_view field, std::size_t max) {
  // Removes as many bytes as it inserts, so out keeps its length and later offsets stay right.
  out.replace(off, std::min(field.size(), max), field.substr(0, max));
}

}  // namespace

void Packet::SetOption(std::uint8_t code, std::string value) {
  // Setting a code again replaces its value but keeps its first place in the order.
  auto [it, added] = Options.try_emplace(code);
  if (added) order_.push_back(code);
  it->second = std::move(value);
}

const std::string* Packet::Option(std::uint8_t code) const {
  auto it = Options.find(code);
  return it == Options.end() ? nullptr : &it->second;
}

std::uint8_t Packet::MsgType() const {
  auto* v = Option(kOptMessageType);
  return v && v->size() == 1 ? static_cast<std::uint8_t>((*v)[0]) : 0;
}

std::uint16_t Packet::Arch() const {
  auto* v = Option(kOptClientArch);
  if (!v || v->size() < 2) return 0;
  // The option may list several codes; only the first is used. Bytes 0 and 7 give 7.
  return static_cast<std::uint16_t>((static_cast<std::uint8_t>((*v)[0]) << 8) | static_cast<std::uint8_t>((*v)[1]));
}

bool Packet::IsPXE() const {
  auto* v = Option(kOptVendorClass);
  return Op == 1 && v && v->starts_with(msg::kPXEClient);
}

bool Packet::IsIPXE() const {
  auto* v = Option(kOptUserClass);
  // Searched for anywhere in the value, since RFC 3004 puts a length byte before each class.
  return v && v->find(msg::kIPXEUserClass) != std::string::npos;
}

std::string Packet::Marshal() const {
  std::string out(kHeaderSize, '\0');
  out.reserve(kReplyReserve);
  out[0] = static_cast<char>(Op);
  out[1] = static_cast<char>(HType);
  out[2] = static_cast<char>(HLen);
  out[3] = static_cast<char>(Hops);
  std::string fixed;
  PutU32be(fixed, XID);
  PutU16be(fixed, Secs);
  PutU16be(fixed, Flags);
  out.replace(4, fixed.size(), fixed);
  putAddr(out, 12, CIAddr);
  putAddr(out, 16, YIAddr);
  putAddr(out, 20, SIAddr);
  putAddr(out, 24, GIAddr);
  putField(out, kOffCHAddr, CHAddr, kLenCHAddr);
  // One byte less than the slot, so text always ends in a zero. The hardware address is binary,
  // measured by HLen, and may fill all 16.
  putField(out, kOffSName, SName, kLenSName - 1);
  putField(out, kOffFile, File, kLenFile - 1);
  std::copy(std::begin(kCookie), std::end(kCookie), out.begin() + kOffCookie);

  for (std::uint8_t code : order_) {
    std::string_view v = Options.at(code);
    // The body runs at least once, so an empty value still writes its code and length 0. A
    // 300-byte value goes out as 255 and 45 bytes under the same code.
    do {
      auto chunk = v.substr(0, 255);
      out.push_back(static_cast<char>(code));
      out.push_back(static_cast<char>(chunk.size()));
      out.append(chunk);
      v.remove_prefix(chunk.size());
    } while (!v.empty());
  }
  out.push_back(static_cast<char>(kOptEnd));
  if (out.size() < kMinReply) out.resize(kMinReply, '\0');
  return out;
}

Result<Packet> ParsePacket(Bytes data) {
  if (data.size() < kHeaderSize) return Fail(msg::kPacketTooShort);
  if (!std::equal(std::begin(kCookie), std::end(kCookie), data.begin() + kOffCookie)) return Fail(msg::kMissingCookie);
  ByteView v(data);
  Packet p;
  p.Op = data[0];
  p.HType = data[1];
  p.HLen = data[2];
  p.Hops = data[3];
  // The size check above covers all header offsets, so these reads are dereferenced without a
  // test.
  p.XID = *v.U32be(4);
  p.Secs = *v.U16be(8);
  p.Flags = *v.U16be(10);
  p.CIAddr = IPv4{*v.U32be(12)};
  p.YIAddr = IPv4{*v.U32be(16)};
  p.SIAddr = IPv4{*v.U32be(20)};
  p.GIAddr = IPv4{*v.U32be(24)};
  // HLen comes from the sender and can be up to 255; the cap keeps the read inside the 16-byte
  // field.
  p.CHAddr = std::string(*v.Str(kOffCHAddr, std::min<std::size_t>(p.HLen, kLenCHAddr)));
  p.SName = std::string(cstr(*v.Str(kOffSName, kLenSName)));
  p.File = std::string(cstr(*v.Str(kOffFile, kLenFile)));

  std::size_t off = kHeaderSize;
  while (off < data.size()) {
    std::uint8_t code = data[off];
    if (code == kOptPad) {
      ++off;
      continue;
    }
    if (code == kOptEnd || off + 1 >= data.size()) break;
    std::size_t len = data[off + 1];
    auto value = v.Str(off + 2, len);
    // An option running past the datagram ends the walk, but those already read are kept and the
    // packet is still returned.
    if (!value) break;
    // Appending joins the pieces of a value split over several options of one code.
    p.Options[code].append(*value);
    off += 2 + len;
  }
  return p;
}

std::string MACText(std::string_view hw) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(hw.size() * 3);
  // As unsigned char, c >> 4 stays within 0 to 15 for bytes from 0x80 up: 0xab gives "ab".
  for (unsigned char c : hw) {
    if (!out.empty()) out.push_back(':');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

// Without a zero byte find returns npos and the whole field is kept. The result points into the
// caller's data.
std::string_view cstr(std::string_view field) { return field.substr(0, field.find('\0')); }

}  // namespace olvenk::dhcp
