// DHCPServer::Serve: the listener loop of one port.
#include <array>
#include <exception>
#include <functional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <fmt/core.h>

#include "boot/dhcp/detail/udp_socket.h"
#include "boot/dhcp/limits.h"
#include "boot/dhcp/messages.h"
#include "boot/dhcp/server.h"

namespace olvenk::dhcp {

namespace {
constexpr IPv4 kBroadcast{0xffffffff};
}  // namespace

Status DHCPServer::Serve(std::stop_token stop, int port) { return listen(stop, port, true); }

Status DHCPServer::Watch(std::stop_token stop, int port) { return listen(stop, port, false); }

Status DHCPServer::listen(std::stop_token stop, int port, bool answer) {
  try {
    boost::asio::io_context io;
    // The client port is shared with any DHCP client of this machine.
    auto opened = detail::OpenListener(io, port, !answer);
    if (!opened) return Wrapf(opened.error(), fmt::runtime(msg::kPortFailed), port);
    auto& sock = *opened;
    const int fd = sock.native_handle();
    std::array<std::uint8_t, kReadBuffer> buf;
    Status result;

    // Answers up to a batch of waiting datagrams.
    enum class Drained { kEmpty, kMore, kFailed };
    auto drain = [&]() -> Drained {
      for (int n = 0; n < kReadBatch; ++n) {
        auto got = detail::Receive(fd, buf);
        if (!got) {
          result = Fail(got.error());
          return Drained::kFailed;
        }
        if (!*got) return Drained::kEmpty;
        const detail::Arrival& in = **got;
        auto req = ParsePacket(Bytes(buf.data(), in.size));
        if (!req) continue;
        spot(*req, in.from, port);
        if (!answer) continue;
        auto reply = Respond(*req, port, in.from);
        if (!reply) continue;
        UDPAddr to{kBroadcast, static_cast<std::uint16_t>(kClientPort)};
        if (port == kPXEPort && in.from.IP.v != 0) {
          to = in.from;
        } else if (req->GIAddr.v != 0) {
          to = UDPAddr{req->GIAddr, static_cast<std::uint16_t>(kServerPort)};
        }
        const bool broadcast = to.IP == kBroadcast;
        if (auto sent = detail::SendVia(fd, reply->Marshal(), to, in, broadcast); !sent && Logf) {
          Logf(fmt::format(fmt::runtime(msg::kReplyFailed), MACText(req->CHAddr), sent.error()));
        }
      }
      return Drained::kMore;
    };
    // Waits for datagrams; after a full batch it yields to queued work (a stop) and goes on.
    std::function<void()> waitNext, step;
    step = [&] {
      if (stop.stop_requested()) return;  // the socket is closed, or about to be
      switch (drain()) {
        case Drained::kEmpty: return waitNext();
        case Drained::kMore: return boost::asio::post(io, step);
        case Drained::kFailed: return;
      }
    };
    waitNext = [&] {
      sock.async_wait(boost::asio::ip::udp::socket::wait_read, [&](const boost::system::error_code& ec) {
        if (!ec) return step();
        if (!stop.stop_requested()) result = Fail(Error::System("read", ec.value()));
      });
    };
    std::stop_callback onStop(stop, [&] {
      boost::asio::post(io, [&] {
        boost::system::error_code ignored;
        sock.close(ignored);
      });
    });
    waitNext();
    io.run();
    if (answer) (void)SaveLeases();
    return result;
  } catch (const std::exception& e) {
    return Fail(fmt::format("{}: {}", fmt::format(fmt::runtime(msg::kPortFailed), port), e.what()));
  }
}

}  // namespace olvenk::dhcp
