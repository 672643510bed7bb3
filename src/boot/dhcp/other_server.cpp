// Telling another server's answers from ours.
#include "boot/dhcp/other_server.h"

#include "boot/dhcp/limits.h"
#include "boot/dhcp/messages.h"

namespace olvenk::dhcp {
namespace {

std::optional<IPv4> serverID(const Packet& p) {
  const std::string* id = p.Option(kOptServerID);
  if (!id || id->size() != 4) return std::nullopt;
  auto b = [&](int i) {
    // Where char is signed, 192 would widen to 0xFFFFFFC0 and spoil the other bytes; unsigned char
    // prevents that.
    return static_cast<std::uint32_t>(static_cast<unsigned char>((*id)[static_cast<std::size_t>(i)]));
  };
  return IPv4{(b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3)};
}

bool isOurs(IPv4 server, std::optional<IPv4> ours) { return server.v == 0 || (ours && server == *ours); }

}  // namespace

std::optional<OtherServer> SpotOtherServer(const Packet& p, std::optional<UDPAddr> src, int localPort,
                                           std::optional<IPv4> ours) {
  const std::uint8_t type = p.MsgType();
  OtherServer o;
  o.Client = MACText(p.CHAddr);
  if (p.Op == 2 && (type == 0 || type == kOffer || type == kAck)) {
    auto id = serverID(p);
    o.Server = id ? *id : src ? src->IP : IPv4{};
    if (isOurs(o.Server, ours)) return std::nullopt;
    const std::string* file = p.Option(kOptBootFile);
    o.BootFile = std::string(cstr(file ? std::string_view(*file) : std::string_view(p.File)));
    const std::string* vendor = p.Option(kOptVendorClass);
    o.PXE = !o.BootFile.empty() || (vendor && vendor->starts_with(msg::kPXEClient));
    o.Seen = true;
    return o;
  }
  if (p.Op == 1 && type == kRequest && localPort == kServerPort) {
    auto id = serverID(p);
    // A renewing client sends no server identifier, so its REQUEST names nobody.
    if (!id || isOurs(*id, ours)) return std::nullopt;
    o.Server = *id;
    return o;
  }
  return std::nullopt;
}

}  // namespace olvenk::dhcp
