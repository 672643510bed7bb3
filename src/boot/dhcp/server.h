// DHCPServer: the DHCP/ProxyDHCP responder for PXE clients on ports 67 and 4011.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"
#include "boot/dhcp/config.h"
#include "base/ipv4.h"
#include "boot/dhcp/packet.h"
#include "boot/dhcp/udp_addr.h"

namespace olvenk::dhcp {

// What the responder did with one PXE request. Kind is "full" or "proxy" for an answer
// (MAC, Arch, File set) and "ignored" for a refusal, with the reason in Detail.
struct Event {
  std::string MAC;
  std::string Arch;
  std::string File;
  std::string Kind;
  std::string Detail;
};

// Answers PXE clients only (vendor class "PXEClient..."); every other DHCP message is left to
// the network's own DHCP server. One instance serves both ports; each port runs its own
// Serve. Leases live in memory for the life of the object and never expire.
class DHCPServer {
 public:
  // Told of every answered or ignored PXE request; called without the lock held, from the
  // listener flows (so possibly from two threads at once). May be empty.
  std::function<void(const Event&)> OnEvent;
  // Receives log lines (reply send failures). May be empty.
  std::function<void(const std::string&)> Logf;

  // Replaces the whole configuration; the next request on either port sees it.
  void SetConfig(DHCPConfig cfg);
  // A copy of the current configuration.
  DHCPConfig config() const;

  // The reply to one request received on localPort from src (nullopt: source unknown), or
  // nullopt when it is not answered: not PXE, no ServerIP, a port-67 REQUEST whose server
  // identifier names another server (in either mode, and without an event), source outside
  // AllowedNets, unsupported architecture, pool exhausted, or a message type the port does not
  // answer. Does no I/O apart from OnEvent.
  std::optional<Packet> Respond(const Packet& req, int localPort, std::optional<UDPAddr> src);

  // The full-mode address for hardware address hw: the one it already holds, else the first
  // free pool address (skipping cfg.ServerIP), else nullopt (no pool, or pool exhausted).
  std::optional<IPv4> lease(std::string_view hw, const DHCPConfig& cfg);

  // Listens on UDP port on every local IPv4 address and answers until stop is requested
  // (then returns success) or receiving fails (returns the error). Replies go back through
  // the interface and from the local address the request arrived on. A bind failure is
  // "DHCP port <port>: <cause>" and keeps the cause's errno (EADDRINUSE, EACCES). Replies
  // that cannot be sent are logged through Logf; the loop goes on.
  Status Serve(std::stop_token stop, int port);

 private:
  void emit(const Event& e) const;

  mutable std::shared_mutex mu_;
  DHCPConfig cfg_;
  std::map<std::string, IPv4> leases_;  // by MAC text
  std::set<std::uint32_t> leased_;      // the addresses in leases_
};

}  // namespace olvenk::dhcp
