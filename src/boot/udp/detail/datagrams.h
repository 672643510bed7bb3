// What the sockets need beyond Asio: arrival information, batched reads, sends from a chosen side.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "base/error.h"
#include "boot/udp/listener.h"

namespace olvenk::udp::detail {

// Asks the socket to report the arrival interface and local address of each datagram.
Status EnablePacketInfo(int fd);

// Ties the socket to one interface. Best effort: it needs CAP_NET_RAW, and without it the
// local address the socket is bound to still chooses the way out.
void BindToInterface(int fd, int ifindex);

// Sends data to `to` from via.local; to the limited broadcast address, out of via.ifindex too.
Status SendFrom(int fd, std::string_view data, UDPAddr to, const Arrival& via);

// Reads waiting datagrams, up to `count` of them in one system call, into buffers it owns.
class BatchReader {
 public:
  BatchReader(std::size_t count, std::size_t size);
  BatchReader(BatchReader&&) noexcept;
  ~BatchReader();

  // The datagrams waiting on the non-blocking socket fd, at most `most` of them (1 to count);
  // empty when none is waiting. They stay valid until the next Read.
  Result<std::span<const Arrival>> Read(int fd, std::size_t most);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace olvenk::udp::detail
