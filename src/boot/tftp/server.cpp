// TFTPServer: the listener loop and the start of each transfer.
#include "boot/tftp/server.h"

#include <array>
#include <exception>
#include <memory>
#include <set>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <fmt/core.h>

#include "boot/tftp/detail/source_file.h"
#include "boot/tftp/detail/transfer.h"
#include "boot/tftp/detail/udp_socket.h"
#include "boot/tftp/limits.h"
#include "boot/tftp/messages.h"
#include "boot/tftp/packet.h"

namespace olvenk::tftp {

namespace ip = boost::asio::ip;

namespace detail {

// What one Serve call shares with its transfers; lives on Serve's stack.
struct ServeState {
  // Every handler runs on the thread that called Serve: no locking inside Asio.
  boost::asio::io_context io{1};
  std::set<std::shared_ptr<Transfer>> live;
};

}  // namespace detail

namespace {

// "host:port" with an IPv4 host (empty: every address).
std::optional<ip::udp::endpoint> parseListen(const std::string& text) {
  auto colon = text.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string host = text.substr(0, colon), port = text.substr(colon + 1);
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  unsigned long p = std::stoul(port);
  if (p > 65535) return std::nullopt;
  boost::system::error_code ec;
  ip::address_v4 addr = host.empty() ? ip::address_v4::any() : ip::make_address_v4(host, ec);
  if (ec) return std::nullopt;
  return ip::udp::endpoint(addr, static_cast<unsigned short>(p));
}

std::string endpointText(const ip::udp::endpoint& e) {
  return fmt::format("{}:{}", e.address().to_string(), e.port());
}

void sendErr(ip::udp::socket& sock, std::uint16_t code, std::string_view message) {
  std::string pkt = EncodeError(code, message);
  boost::system::error_code ignored;
  sock.send(boost::asio::buffer(pkt), 0, ignored);
}

}  // namespace

void TFTPServer::report(const std::string& client, const std::string& name, std::int64_t size,
                        const std::optional<Error>& err) const {
  if (OnServe) OnServe(client, name, size, err);
}

void TFTPServer::handle(detail::ServeState& st, std::span<const std::uint8_t> request, const detail::Arrival& from) {
  if (request.size() <= 3) return;
  if (st.live.size() >= static_cast<std::size_t>(MaxTransfers > 0 ? MaxTransfers : kDefaultMaxTransfers)) return;
  auto sock = detail::OpenTransferSocket(st.io, from);
  if (!sock) return;
  auto req = ParseRequest(request);
  if (!req) return sendErr(*sock, req.error().Code, req.error().Message);

  const std::string client = endpointText(from.from);
  auto path = Resolve ? Resolve(req->Name) : Result<std::string>(Fail(msg::kFileNotFound));
  if (!path) {
    sendErr(*sock, kErrFileNotFound, msg::kFileNotFound);
    return report(client, req->Name, 0, path.error());
  }
  auto file = detail::SourceFile::Open(*path);
  if (!file) {
    sendErr(*sock, kErrFileNotFound, msg::kFileNotFound);
    return report(client, req->Name, 0, file.error());
  }
  const auto size = static_cast<std::int64_t>(file->Size());
  Negotiation neg = Negotiate(*req, file->Size());
  auto done = [this, &st, client, name = req->Name, size](detail::Transfer& t, const std::optional<Error>& err) {
    st.live.erase(t.shared_from_this());
    report(client, name, size, err);
  };
  auto t = std::make_shared<detail::Transfer>(std::move(*sock), std::move(*file), std::move(neg),
                                              Timeout.count() > 0 ? Timeout : kDefaultTimeout,
                                              Retries > 0 ? Retries : kDefaultRetries, std::move(done));
  st.live.insert(t);
  t->Start();
}

Status TFTPServer::Serve(std::stop_token stop, const std::string& listenAddr) {
  try {
    auto at = parseListen(listenAddr);
    if (!at) return Wrapf(Error(msg::kBadListenAddress), fmt::runtime(msg::kListenFailed), listenAddr);
    detail::ServeState st;
    auto opened = detail::OpenListener(st.io, *at);
    if (!opened) return Wrapf(opened.error(), fmt::runtime(msg::kListenFailed), listenAddr);
    auto& sock = *opened;
    const int fd = sock.native_handle();
    std::array<std::uint8_t, kRequestBuffer> buf;
    Status result;

    // Ending: close the listener and cancel the transfers, so that run() returns.
    auto shutdown = [&] {
      boost::system::error_code ignored;
      sock.close(ignored);
      auto running = st.live;
      for (auto& t : running) t->Cancel();
    };
    // Starts a transfer for each of up to a batch of waiting requests.
    enum class Drained { kEmpty, kMore, kFailed };
    auto drain = [&]() -> Drained {
      for (int n = 0; n < kReadBatch; ++n) {
        auto got = detail::Receive(fd, buf);
        if (!got) {
          result = Fail(got.error());
          return Drained::kFailed;
        }
        if (!*got) return Drained::kEmpty;
        handle(st, std::span<const std::uint8_t>(buf.data(), (*got)->size), **got);
      }
      return Drained::kMore;
    };
    // Waits for requests; after a full batch it lets the running transfers have their turn.
    std::function<void()> waitNext, step;
    step = [&] {
      if (stop.stop_requested()) return;  // the socket is closed, or about to be
      switch (drain()) {
        case Drained::kEmpty: return waitNext();
        case Drained::kMore: return boost::asio::post(st.io, step);
        case Drained::kFailed: return shutdown();
      }
    };
    waitNext = [&] {
      sock.async_wait(ip::udp::socket::wait_read, [&](const boost::system::error_code& ec) {
        if (!ec) return step();
        if (stop.stop_requested()) return;
        result = Fail(Error::System("read", ec.value()));
        shutdown();
      });
    };
    std::stop_callback onStop(stop, [&] { boost::asio::post(st.io, shutdown); });
    waitNext();
    st.io.run();
    return result;
  } catch (const std::exception& e) {
    return Fail(fmt::format("{}: {}", fmt::format(fmt::runtime(msg::kListenFailed), listenAddr), e.what()));
  }
}

}  // namespace olvenk::tftp
