// Listener: a UDP socket read in batches, each datagram with the local side it arrived on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string_view>

#include "base/error.h"
#include "base/ipv4.h"
#include "boot/udp/addr.h"

namespace olvenk::udp {

// One received datagram and the local side it arrived on.
struct Arrival {
  std::span<const std::uint8_t> data;  // the bytes kept (a longer datagram is cut); valid in the handler only
  UDPAddr from;
  IPv4 local;       // our address on the arrival interface
  int ifindex = 0;  // the arrival interface (0: not reported)
};

struct ListenOptions {
  // Replies may go to the limited broadcast address 255.255.255.255.
  bool broadcast = false;
  // Bytes kept of each datagram.
  std::size_t bufferSize = 1500;
  // Datagrams handled in one turn before queued work (a stop) has its turn; those that are
  // already waiting are read with one system call.
  std::size_t batch = 32;
  // SO_REUSEADDR: the port may be bound by other sockets too (the DHCP client port, read beside
  // a DHCP client of this machine).
  bool shared = false;
};

class Listener {
 public:
  // An IPv4 UDP socket bound to at (address 0.0.0.0: every local address) that learns the
  // arrival interface and local address of every datagram. Failures name the step and keep the
  // errno ("bind: Address already in use" with EADDRINUSE, EACCES for a privileged port).
  static Result<Listener> Open(UDPAddr at, const ListenOptions& opts);
  Listener(Listener&&) noexcept;
  Listener& operator=(Listener&&) noexcept;
  ~Listener();

  using Handler = std::function<void(const Arrival&)>;
  // Calls onDatagram for every datagram, one after the other in the order received, on the
  // calling thread, until stop is requested (returns success) or reading fails (returns the
  // error, "read: ..."); either way the socket is closed then. An exception from onDatagram
  // leaves through Serve. Call once.
  Status Serve(std::stop_token stop, const Handler& onDatagram);

  // Sends data to `to` from the local address `via` arrived on; a reply to 255.255.255.255
  // also leaves through via's interface, since the routing table would pick one interface for
  // every bench network. For use from onDatagram. Failures keep the errno ("send: ...").
  Status Reply(std::string_view data, UDPAddr to, const Arrival& via) const;

 private:
  struct Impl;
  explicit Listener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace olvenk::udp
