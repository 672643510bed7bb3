// Another DHCP or PXE server answering on the network, as the datagrams the listeners receive
// show it.
#pragma once

#include <optional>
#include <string>

#include "base/ipv4.h"
#include "boot/dhcp/packet.h"
#include "boot/udp/addr.h"

namespace olvenk::dhcp {

using udp::UDPAddr;

struct OtherServer {
  IPv4 Server;           // its server identifier (option 54), else the datagram's source
  bool PXE = false;      // it answered as a PXE server: option 60 "PXEClient", or a boot file
  std::string BootFile;  // the boot file it hands out (option 67, else the file field); "" none
  std::string Client;    // MAC text of the client it answered
  bool Seen = false;     // its own answer was received (false: only a client's REQUEST names it)
};

// What one received datagram says about a server other than ours (ours: the address we
// announce; absent, no server is ours), or nullopt:
// - a reply (op 2) that is an OFFER, an ACK or a plain BOOTP reply, from a server that is not
//   ours: that server (PXE when it carries option 60 "PXEClient" or a boot file);
// - on the DHCP server port, a client's REQUEST whose server identifier names another server:
//   a DHCP server whose offer that client took (its offer itself went to the client).
std::optional<OtherServer> SpotOtherServer(const Packet& p, std::optional<UDPAddr> src, int localPort,
                                           std::optional<IPv4> ours);

}  // namespace olvenk::dhcp
