// TFTPServer: the listener loop and the start of each transfer.
#include "boot/tftp/server.h"

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <fmt/core.h>

#include "boot/tftp/detail/source_file.h"
#include "boot/tftp/detail/transfer.h"
#include "boot/tftp/limits.h"
#include "boot/tftp/messages.h"
#include "boot/tftp/packet.h"
#include "boot/udp/listener.h"
#include "boot/udp/reply_socket.h"

namespace olvenk::tftp {

namespace ip = boost::asio::ip;

namespace detail {

// A thread of its own running the transfers handed to it.
struct Worker {
  boost::asio::io_context io{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  std::size_t load = 0;  // transfers running here (under ServeState::mu)
  std::thread thread;

  // Lets run() return once the transfers here have ended, and waits for that.
  ~Worker() {
    work.reset();
    if (thread.joinable()) thread.join();
  }
};

// What one Serve call shares with its transfers; lives on Serve's stack. The listener's handler
// runs on the thread that called Serve, each transfer's handlers on its worker.
struct ServeState {
  std::vector<std::unique_ptr<Worker>> workers;
  std::mutex mu;  // guards workers, live, perAddress and every worker's load
  std::set<std::shared_ptr<Transfer>> live;
  std::map<std::uint32_t, int> perAddress;  // open transfers by client IPv4 address

  explicit ServeState(std::size_t maxThreads) : maxThreads_(maxThreads) {}

  // Cancels the transfers still running and waits until every one has ended (they still use
  // the members).
  ~ServeState() {
    {
      std::lock_guard lk(mu);
      for (const auto& t : live) boost::asio::post(t->Executor(), [t] { t->Cancel(); });
    }
    workers.clear();
  }

  // The worker for a new transfer, or nullptr when the request must be dropped: too many
  // transfers in all, or from this client address. An idle worker, else a new one while there
  // may be more, else the least busy. Only the listener opens transfers, so the answer holds
  // until it does.
  Worker* Admit(std::uint32_t client, std::size_t maxTransfers) {
    std::lock_guard lk(mu);
    if (live.size() >= maxTransfers) return nullptr;
    if (auto it = perAddress.find(client); it != perAddress.end() && it->second >= kMaxTransfersPerAddress) {
      return nullptr;
    }
    auto best = std::min_element(workers.begin(), workers.end(),
                                 [](const auto& a, const auto& b) { return a->load < b->load; });
    if (best != workers.end() && ((*best)->load == 0 || workers.size() >= maxThreads_)) return best->get();
    return startWorker();
  }

  void Opened(const std::shared_ptr<Transfer>& t, Worker& w, std::uint32_t client) {
    std::lock_guard lk(mu);
    live.insert(t);
    ++w.load;
    ++perAddress[client];
  }

  void Ended(Transfer& t, Worker& w, std::uint32_t client) {
    std::lock_guard lk(mu);
    live.erase(t.shared_from_this());
    --w.load;
    if (auto it = perAddress.find(client); it != perAddress.end() && --it->second <= 0) perAddress.erase(it);
  }

 private:
  Worker* startWorker() {
    auto& w = *workers.emplace_back(std::make_unique<Worker>());
    w.thread = std::thread([&w] {
      // A handler that throws (out of memory) loses its own transfer, not the others.
      for (;;) {
        try {
          w.io.run();
          return;
        } catch (const std::exception&) {
        }
      }
    });
    return &w;
  }

  std::size_t maxThreads_;
};

}  // namespace detail

namespace {

// "host:port" with an IPv4 host (empty: every address).
std::optional<udp::UDPAddr> parseListen(const std::string& text) {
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
  return udp::UDPAddr{IPv4{addr.to_uint()}, static_cast<std::uint16_t>(p)};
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

void TFTPServer::handle(detail::ServeState& st, const udp::Arrival& request) {
  if (request.data.size() <= 3) return;
  const std::uint32_t addr = request.from.IP.v;
  detail::Worker* w = st.Admit(addr, static_cast<std::size_t>(MaxTransfers > 0 ? MaxTransfers : kDefaultMaxTransfers));
  if (!w) return;
  auto sock = udp::OpenReplySocket(w->io, request);
  if (!sock) return;
  auto req = ParseRequest(request.data);
  if (!req) return sendErr(*sock, req.error().Code, req.error().Message);

  const std::string client = request.from.String();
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
  auto done = [this, &st, w, addr, client, name = req->Name, size](detail::Transfer& t,
                                                                   const std::optional<Error>& err) {
    st.Ended(t, *w, addr);
    report(client, name, size, err);
  };
  auto t = std::make_shared<detail::Transfer>(std::move(*sock), std::move(*file), std::move(neg),
                                              Timeout.count() > 0 ? Timeout : kDefaultTimeout,
                                              Retries > 0 ? Retries : kDefaultRetries, std::move(done));
  st.Opened(t, *w, addr);
  boost::asio::post(w->io, [t] { t->Start(); });
}

Status TFTPServer::Serve(std::stop_token stop, const std::string& listenAddr) {
  try {
    auto at = parseListen(listenAddr);
    if (!at) return Wrapf(Error(msg::kBadListenAddress), fmt::runtime(msg::kListenFailed), listenAddr);
    detail::ServeState st(static_cast<std::size_t>(MaxThreads > 0 ? MaxThreads : kDefaultMaxThreads));
    // Declared after st: the listener closes first, then leaving the scope of st cancels the
    // transfers and waits for them.
    auto listener =
        udp::Listener::Open(*at, {.bufferSize = kRequestBuffer, .batch = static_cast<std::size_t>(kReadBatch)});
    if (!listener) return Wrapf(listener.error(), fmt::runtime(msg::kListenFailed), listenAddr);
    return listener->Serve(stop, [&](const udp::Arrival& request) { handle(st, request); });
  } catch (const std::exception& e) {
    return Fail(fmt::format("{}: {}", fmt::format(fmt::runtime(msg::kListenFailed), listenAddr), e.what()));
  }
}

}  // namespace olvenk::tftp
