// DHCPServer::Serve: the listener loop of one port.
#include <exception>

#include <fmt/core.h>

#include "boot/dhcp/limits.h"
#include "boot/dhcp/messages.h"
#include "boot/dhcp/server.h"
#include "boot/udp/listener.h"

namespace olvenk::dhcp {

namespace {
// Runs one receive loop per port: each datagram is parsed, shown to the other-server check and,
// when the loop answers, passed to Respond, whose packet is then sent to an address chosen here.
// Serve and Watch share that loop and differ in the answer flag, which also decides whether the
// port is shared and whether the leases are saved at the end. Exceptions come out as a failed
// Status that names the port.
constexpr IPv4 kBroadcast{0xffffffff};
}  // namespace

Status DHCPServer::Serve(std::stop_token stop, int port) { return listen(stop, port, true); }

Status DHCPServer::Watch(std::stop_token stop, int port) { return listen(stop, port, false); }

Status DHCPServer::listen(std::stop_token stop, int port, bool answer) {
  try {
    // The client port is shared with any DHCP client of this machine.
    auto opened = udp::Listener::Open(UDPAddr{IPv4{}, static_cast<std::uint16_t>(port)},
                                      {.broadcast = true,
                                       .bufferSize = kReadBuffer,
                                       .batch = static_cast<std::size_t>(kReadBatch),
                                       .shared = !answer});
    if (!opened) return Wrapf(opened.error(), fmt::runtime(msg::kPortFailed), port);
    udp::Listener& listener = *opened;
    Status result = listener.Serve(stop, [&](const udp::Arrival& in) {
      auto req = ParsePacket(in.data);
      if (!req) return;
      spot(*req, in.from, port);
      if (!answer) return;
      auto reply = Respond(*req, port, in.from);
      if (!reply) return;
      UDPAddr to{kBroadcast, static_cast<std::uint16_t>(kClientPort)};
      // A request on the PXE port is answered straight to its sender's address and port. Otherwise
      // a non-zero giaddr sends the reply to the relay's server port, and with neither it stays a
      // broadcast to the client port.
      if (port == kPXEPort && in.from.IP.v != 0) {
        to = in.from;
      } else if (req->GIAddr.v != 0) {
        to = UDPAddr{req->GIAddr, static_cast<std::uint16_t>(kServerPort)};
      }
      if (auto sent = listener.Reply(reply->Marshal(), to, in); !sent && Logf) {
        Logf(fmt::format(fmt::runtime(msg::kReplyFailed), MACText(req->CHAddr), sent.error()));
      }
    });
    if (answer) IgnoreError(SaveLeases(), "best effort: the saver thread writes the leases again");
    return result;
  } catch (const std::exception& e) {
    return Fail(fmt::format("{}: {}", fmt::format(fmt::runtime(msg::kPortFailed), port), e.what()));
  }
}

}  // namespace olvenk::dhcp
