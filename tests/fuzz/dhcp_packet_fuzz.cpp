// ParsePacket and the responder's decision on arbitrary datagrams (both arrive from the network).
#include <cstddef>
#include <cstdint>

#include "boot/dhcp/boot_file.h"
#include "boot/dhcp/packet.h"
#include "boot/dhcp/server.h"

namespace {

// The server is built on the first call and kept for the life of the process, so whatever state it
// holds carries over and a failure may depend on earlier inputs.
olvenk::dhcp::DHCPServer& responder() {
  static olvenk::dhcp::DHCPServer* server = [] {
    auto* s = new olvenk::dhcp::DHCPServer;
    auto ip = [](const char* t) { return *olvenk::IPv4::Parse(t); };
    s->SetConfig({.ServerIP = ip("10.0.0.1"),
                  .HTTPPort = 8080,
                  .Mode = "full",
                  .PoolStart = ip("10.0.0.1"),
                  .PoolEnd = ip("10.0.0.40"),
                  .Mask = ip("255.255.255.0"),
                  .DNS = {ip("10.0.0.53")},
                  .AllowedNets = {*olvenk::IPv4Net::Parse("10.0.0.0/8")}});
    return s;
  }();
  return *server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto p = olvenk::dhcp::ParsePacket(olvenk::Bytes(data, size));
  if (!p) return 0;
  (void)olvenk::dhcp::ArchName(p->Arch());
  (void)olvenk::dhcp::BootFileFor(*p, responder().Config());
  // 67 is the DHCP server port, 4011 the one for PXE boot server requests; one packet is tried on
  // both.
  for (int port : {67, 4011}) {
    auto reply = responder().Respond(*p, port, olvenk::dhcp::UDPAddr{olvenk::IPv4{0x0a010203}, 68});
    if (!reply) continue;
    // Every reply must encode and read back to the same options, however long the values.
    std::string wire = reply->Marshal();
    if (wire.size() < 300) __builtin_trap();
    auto back =
        olvenk::dhcp::ParsePacket(olvenk::Bytes(reinterpret_cast<const std::uint8_t*>(wire.data()), wire.size()));
    if (!back || back->Options != reply->Options || back->XID != reply->XID || back->CHAddr != reply->CHAddr) {
      __builtin_trap();
    }
  }
  return 0;
}
