// DHCPServer: the DHCP/ProxyDHCP responder for PXE clients on ports 67 and 4011.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "base/ipv4.h"
#include "boot/dhcp/boot_admissions.h"
#include "boot/dhcp/config.h"
#include "boot/dhcp/lease_table.h"
#include "boot/dhcp/other_server.h"
#include "boot/dhcp/packet.h"
#include "boot/dhcp/secure_boot_policy.h"
#include "boot/udp/addr.h"
#include "platform/clock.h"

namespace olvenk::dhcp {

// Clients and relay agents, as the listener reports them.
using udp::UDPAddr;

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
// Serve. In full mode an offer holds its address for a short while and a REQUEST leases it for
// the lease time, renewed by every later REQUEST; an expired lease's address goes to a new
// client only when no never-used address is left.
class DHCPServer {
 public:
  // Lease times are read from clock.
  explicit DHCPServer(const platform::Clock& clock = platform::DefaultClock()) : clock_(clock) {}
  // Stops the background writer and writes what it had not written yet.
  ~DHCPServer();
  DHCPServer(const DHCPServer&) = delete;
  DHCPServer& operator=(const DHCPServer&) = delete;

  // Told of every answered or ignored PXE request; called without the lock held, from the
  // listener flows (so possibly from two threads at once). May be empty.
  std::function<void(const Event&)> OnEvent;
  // Receives log lines (reply send failures, an unreadable or unwritable lease file), from the
  // listener flows and the lease writer. May be empty.
  std::function<void(const std::string&)> Logf;
  // Decides the Secure Boot path (when the configuration turns it on); without one the path is
  // off. Set before Serve.
  std::shared_ptr<SecureBootPolicy> SecureBoot;

  // Replaces the whole configuration; the next request on either port sees it.
  void SetConfig(DHCPConfig cfg);
  // A copy of the current configuration.
  DHCPConfig Config() const;

  // The reply to one request received on localPort from src (nullopt: source unknown), or
  // nullopt when it is not answered: not PXE, no ServerIP, a port-67 REQUEST whose server
  // identifier names another server (in either mode, and without an event), source outside
  // AllowedNets, unsupported architecture, pool exhausted, a message type the port does not
  // answer, or (on the Secure Boot path) a machine the policy does not want this boot. Does no
  // I/O apart from OnEvent and the policy.
  std::optional<Packet> Respond(const Packet& req, int localPort, std::optional<UDPAddr> src);

  // The full-mode address for hardware address hw (LeaseTable::Acquire over the pool of cfg
  // without cfg.ServerIP), held for the lease time when the client asks for it (request), else
  // for the offer hold at most; nullopt without a pool, or when every address is held.
  std::optional<IPv4> lease(std::string_view hw, const DHCPConfig& cfg, bool request);

  // Keeps the lease table in the file at path across restarts (LoadLeaseFile now: a damaged
  // file and its copy are logged through Logf and the table begins empty), then writes the
  // table back in the background when it changed, at most every kLeaseSaveEvery, never on the
  // answer path. Call once, before Serve.
  void KeepLeases(std::string path);
  // Writes the lease table now when it changed since the last write; a failure is also logged
  // (once until a write succeeds again). Nothing to do without KeepLeases.
  Status SaveLeases();

  // Listens on UDP port on every local IPv4 address and answers until stop is requested
  // (then returns success) or receiving fails (returns the error). Replies go back through
  // the interface and from the local address the request arrived on. A bind failure is
  // "DHCP port <port>: <cause>" and keeps the cause's errno (EADDRINUSE, EACCES). Replies
  // that cannot be sent are logged through Logf; the loop goes on. On its way out it saves the
  // leases (SaveLeases).
  Status Serve(std::stop_token stop, int port);

  // Told of every datagram on a listening port that shows another DHCP or PXE server answering
  // (SpotOtherServer against the announced address), from the listener flows without the lock
  // held. May be empty.
  std::function<void(const OtherServer&)> OnOtherServer;
  // Receives on UDP port (the DHCP client port, shared with a DHCP client of this machine)
  // and answers nothing: it only shows other servers' broadcast replies to OnOtherServer. Ends
  // as Serve does; a bind failure is "DHCP port <port>: <cause>".
  Status Watch(std::stop_token stop, int port);

 private:
  void emit(const Event& e) const;
  // Whether this request of the Secure Boot path is answered: part of a boot admitted before, or
  // the first of a boot the policy wants (then admitted).
  bool admit(const std::string& mac, std::uint8_t type);
  void spot(const Packet& p, const UDPAddr& from, int port) const;
  Status listen(std::stop_token stop, int port, bool answer);
  void log(const std::string& line) const;

  const platform::Clock& clock_;
  mutable std::shared_mutex mu_;
  DHCPConfig cfg_;
  LeaseTable leases_;
  BootAdmissions admissions_;
  std::string leaseFile_;  // empty: leases live in memory only

  std::mutex saveMu_;  // one write at a time; guards the two below
  std::uint64_t savedVersion_ = 0;
  bool saveFailing_ = false;
  std::jthread saver_;
};

}  // namespace olvenk::dhcp
