// Listener: opening, the receive loop over Asio and replies.
#include "boot/udp/listener.h"

#include <algorithm>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>

#include "boot/udp/detail/datagrams.h"
#include "boot/udp/messages.h"

namespace olvenk::udp {

namespace ip = boost::asio::ip;

struct Listener::Impl {
  explicit Impl(const ListenOptions& opts)
      : batch(std::max<std::size_t>(opts.batch, 1)), reader(batch, opts.bufferSize) {}

  boost::asio::io_context io{1};
  ip::udp::socket sock{io};
  std::size_t batch;
  detail::BatchReader reader;
};

Listener::Listener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Listener::Listener(Listener&&) noexcept = default;
Listener& Listener::operator=(Listener&&) noexcept = default;
Listener::~Listener() = default;

Result<Listener> Listener::Open(UDPAddr at, const ListenOptions& opts) {
  auto impl = std::make_unique<Impl>(opts);
  auto& sock = impl->sock;
  boost::system::error_code ec;
  if (sock.open(ip::udp::v4(), ec); ec) return Fail(Error::System(msg::kSocket, ec.value()));
  if (opts.broadcast) {
    if (sock.set_option(boost::asio::socket_base::broadcast(true), ec); ec) {
      return Fail(Error::System(msg::kBroadcast, ec.value()));
    }
  }
  if (auto st = detail::EnablePacketInfo(sock.native_handle()); !st) return Fail(st.error());
  if (opts.shared) {
    if (sock.set_option(boost::asio::socket_base::reuse_address(true), ec); ec) {
      return Fail(Error::System(msg::kReuseAddress, ec.value()));
    }
  }
  if (sock.bind(ip::udp::endpoint(ip::address_v4(at.IP.v), at.Port), ec); ec) {
    return Fail(Error::System(msg::kBind, ec.value()));
  }
  if (sock.native_non_blocking(true, ec); ec) return Fail(Error::System(msg::kNonBlocking, ec.value()));
  return Listener(std::move(impl));
}

Status Listener::Serve(std::stop_token stop, const Handler& onDatagram) {
  Impl& s = *impl_;
  Status result;
  auto shutdown = [&] {
    boost::system::error_code ignored;
    s.sock.close(ignored);
  };
  // Handles up to a batch of waiting datagrams. Woken by the socket, it reads the first one on
  // its own, so that a lone request is answered before the socket is asked for more.
  enum class Drained { kEmpty, kMore, kFailed };
  auto drain = [&](bool woken) -> Drained {
    for (std::size_t done = 0; done < s.batch;) {
      const std::size_t most = woken && done == 0 ? 1 : s.batch - done;
      auto got = s.reader.Read(s.sock.native_handle(), most);
      if (!got) {
        result = Fail(got.error());
        return Drained::kFailed;
      }
      for (const Arrival& a : *got) onDatagram(a);
      if (got->size() < most) return Drained::kEmpty;
      done += got->size();
    }
    return Drained::kMore;
  };
  // Waits for datagrams; after a full batch it yields to queued work (a stop) and goes on.
  std::function<void()> waitNext;
  std::function<void(bool)> step;
  step = [&](bool woken) {
    if (stop.stop_requested()) return;  // the socket is closed, or about to be
    switch (drain(woken)) {
      case Drained::kEmpty: return waitNext();
      case Drained::kMore: return boost::asio::post(s.io, [&] { step(false); });
      case Drained::kFailed: return shutdown();
    }
  };
  waitNext = [&] {
    s.sock.async_wait(ip::udp::socket::wait_read, [&](const boost::system::error_code& ec) {
      if (!ec) return step(true);
      if (stop.stop_requested()) return;
      result = Fail(Error::System(msg::kRead, ec.value()));
      shutdown();
    });
  };
  std::stop_callback onStop(stop, [&] { boost::asio::post(s.io, shutdown); });
  waitNext();
  s.io.run();
  shutdown();
  return result;
}

Status Listener::Reply(std::string_view data, UDPAddr to, const Arrival& via) const {
  return detail::SendFrom(impl_->sock.native_handle(), data, to, via);
}

}  // namespace olvenk::udp
