// Server: listeners, accept loops, TLS set-up, the connection registry and graceful shutdown.
#include "api/http/server.h"

#include <algorithm>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/ssl/context.hpp>
#include <fmt/core.h>
#include <openssl/ssl.h>

#include "api/http/detail/listen_socket.h"
#include "api/http/detail/server_core.h"
#include "api/http/messages.h"
#include "platform/descriptors.h"

namespace olvenk::http {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

// A server core shared by all listeners holds the handler, the network loops, the worker pool and
// the registry of open connections. Each serve call hands its socket to an acceptor, runs an
// accept coroutine on a network loop and blocks until that coroutine ends. Accepted sockets become
// connections, and idle ones are evicted when descriptors run short. The core's mutex guards the
// registry and the acceptor list, and it also orders new serve calls against shutdown. Shutdown
// sets a flag, closes the acceptors, then waits on the registry until it is empty or time runs
// out.
const ErrorTag ErrServerClosed{msg::kServerClosed};

namespace detail {

ServerCore::ServerCore(Handler h, ServerOptions o) : handler(std::move(h)), opts(std::move(o)) {}

void ServerCore::Add(std::shared_ptr<ConnBase> c) {
  std::lock_guard lk(mu);
  conns.insert(std::move(c));
  changed.notify_all();
}

// Searches by raw pointer because the registry holds shared pointers. A connection that is not
// registered is no error; waiters are woken all the same, and Shutdown checks again whether the
// registry is empty.
void ServerCore::Remove(ConnBase* c) {
  std::lock_guard lk(mu);
  for (auto it = conns.begin(); it != conns.end(); ++it) {
    if (it->get() == c) {
      conns.erase(it);
      break;
    }
  }
  changed.notify_all();
}

// Copies the idle connections under the lock, then evicts after releasing it, so a connection that
// ends up in Remove can take mu. The shared pointers keep the chosen ones alive meanwhile. The
// result counts eviction requests, not connections already closed.
int ServerCore::EvictIdle(int n) {
  std::vector<std::pair<std::int64_t, std::shared_ptr<ConnBase>>> idle;
  {
    std::lock_guard lk(mu);
    for (const auto& c : conns) {
      if (auto since = c->IdleSince(); since > 0) idle.emplace_back(since, c);
    }
  }
  std::size_t k = std::min<std::size_t>(idle.size(), static_cast<std::size_t>(std::max(n, 0)));
  // Smaller times mean longer waits, and only the first k need ordering. With idle times 50, 10
  // and 30 and n = 2, the connections at 10 and 30 go.
  std::partial_sort(idle.begin(), idle.begin() + static_cast<std::ptrdiff_t>(k), idle.end(),
                    [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < k; i++) idle[i].second->Evict();
  return static_cast<int>(k);
}

}  // namespace detail

namespace {

// "host:port" with an optional bracketed IPv6 host; an empty host means every interface.
std::optional<tcp::endpoint> parseAddr(const std::string& addr, bool& anyHost) {
  // The last colon separates the port, because an IPv6 host has colons of its own: "[::1]:8080"
  // splits into "[::1]" and "8080".
  auto colon = addr.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string host = addr.substr(0, colon), port = addr.substr(colon + 1);
  // At most five digits get through, so stoul can neither throw nor overflow; the range check
  // below then refuses values such as 70000.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  unsigned long p = std::stoul(port);
  if (p > 65535) return std::nullopt;
  // Set before the brackets are stripped, so "[]:80" does not count as every interface and fails
  // as an address instead.
  anyHost = host.empty();
  if (anyHost) return tcp::endpoint(asio::ip::address_v6::any(), static_cast<unsigned short>(p));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  error_code ec;
  auto a = asio::ip::make_address(host, ec);
  if (ec) return std::nullopt;
  return tcp::endpoint(a, static_cast<unsigned short>(p));
}

// Covers both limits: no_descriptors is the per-process one (EMFILE), ENFILE the system-wide one.
bool outOfDescriptors(const error_code& ec) { return ec == asio::error::no_descriptors || ec.value() == ENFILE; }

Result<Listener> bindListener(const std::string& addr, const tcp::endpoint& ep, bool dualStack) {
  asio::io_context io;
  tcp::acceptor acc(io);
  error_code ec;
  acc.open(ep.protocol(), ec);
  if (ec) return Fail(Error::System(fmt::format(msg::kListen, addr), ec.value()));
  acc.set_option(tcp::acceptor::reuse_address(true), ec);
  // Must come before bind, after which the system may refuse the change. A failure here is not
  // reported, since bind overwrites ec.
  if (dualStack) acc.set_option(asio::ip::v6_only(false), ec);
  acc.bind(ep, ec);
  if (!ec) acc.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Fail(Error::System(fmt::format(msg::kListen, addr), ec.value()));
  // Reads the port back because a request for port 0 lets the system choose one.
  auto local = acc.local_endpoint(ec);
  std::uint16_t port = ec ? ep.port() : local.port();
  // release detaches the descriptor from the acceptor, which would otherwise close it when this
  // function returns.
  return Listener(acc.release(), port);
}

// Errors that say nothing lasting about the listening socket, such as a client that left before it
// was accepted. Anything else ends the accept loop.
bool temporaryAcceptError(const error_code& ec) {
  return outOfDescriptors(ec) || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec == asio::error::connection_aborted || ec == asio::error::interrupted;
}

asio::awaitable<Status> acceptLoop(detail::ServerCore& core, std::shared_ptr<tcp::acceptor> acc,
                                   std::shared_ptr<asio::ssl::context> tls) {
  for (;;) {
    auto [ec, sock] = co_await acc->async_accept(core.NextLoop(), asio::as_tuple(asio::use_awaitable));
    // Tested before ec, so a socket accepted just as shutdown began is dropped rather than
    // started, and errors caused by the shutdown report ErrServerClosed.
    if (core.shuttingDown) co_return Fail(Error::Tagged(ErrServerClosed));
    if (ec) {
      if (ec == asio::error::operation_aborted) co_return Fail(Error::Tagged(ErrServerClosed));
      if (!temporaryAcceptError(ec)) co_return Fail(Error::System("accept", ec.value()));
      auto wait = limits::kAcceptRetry;
      if (outOfDescriptors(ec)) {
        // Make room by closing the connections that have waited longest for a request, and
        // try again as soon as they are gone.
        if (core.EvictIdle(limits::kEvictBatch) > 0) {
          wait = std::chrono::milliseconds(1);
        } else {
          // Nothing to close: turn the client waiting first away rather than let it hang.
          core.reserve.RefuseOne(acc->native_handle());
        }
      }
      // Logs only when the full delay applies; a round that evicted connections retries quickly
      // and quietly.
      if (wait == limits::kAcceptRetry) core.opts.logger.Warn("http: accept: {}; retrying", ec.message());
      // Without a pause the loop would spin, because the pending client stays queued and the next
      // accept fails in the same way.
      asio::steady_timer t(core.Io(), wait);
      co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    // Descriptors are allotted lowest first: a high one means the table is nearly full. Close
    // idle connections before the rest of the process runs out.
    if (std::uint64_t limit = platform::OpenFileLimit(), reserve = std::max(core.opts.descriptorReserve, 0);
        reserve > 0 && limit > reserve && static_cast<std::uint64_t>(sock.native_handle()) >= limit - reserve) {
      core.EvictIdle(limits::kEvictBatch);
    }
    detail::StartConnection(core, std::move(sock), tls);
  }
}

// Turns both error codes and exceptions into a failed Result with the same message prefix, so
// callers need no try block.
Result<std::shared_ptr<asio::ssl::context>> tlsContext(const TLSConfig& cfg) {
  try {
    auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    ctx->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                     asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1 |
                     asio::ssl::context::single_dh_use);
    if (SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION) != 1) {
      return Failf(msg::kTLSSetup, "cannot require TLS 1.2");
    }
    error_code ec;
    ctx->use_certificate_chain(asio::buffer(cfg.certPEM), ec);
    if (ec) return Failf(msg::kTLSSetup, "certificate: " + ec.message());
    ctx->use_private_key(asio::buffer(cfg.keyPEM), asio::ssl::context::pem, ec);
    if (ec) return Failf(msg::kTLSSetup, "private key: " + ec.message());
    if (SSL_CTX_check_private_key(ctx->native_handle()) != 1) {
      return Failf(msg::kTLSSetup, "the private key does not match the certificate");
    }
    return ctx;
  } catch (const std::exception& e) {
    return Failf(msg::kTLSSetup, e.what());
  }
}

Status serveOn(detail::ServerCore& core, Listener l, std::shared_ptr<asio::ssl::context> tls) {
  // From here the descriptor belongs to this function, so each early return has to close it until
  // assign succeeds and the acceptor takes over.
  int fd = l.Release();
  auto acc = std::make_shared<tcp::acceptor>(core.Io());
  {
    // Checking the flag and registering the acceptor under one lock means Shutdown either finds
    // the acceptor in the list or is noticed here. Otherwise an accept could stay pending with
    // nobody to close it.
    std::lock_guard lk(core.mu);
    if (core.shuttingDown) {
      detail::CloseSocket(fd);
      return Fail(Error::Tagged(ErrServerClosed));
    }
    error_code ec;
    acc->assign(detail::IsIPv6Socket(fd) ? tcp::v6() : tcp::v4(), fd, ec);
    if (ec) {
      detail::CloseSocket(fd);
      return Fail(Error::System("listen", ec.value()));
    }
    core.acceptors.push_back(acc);
  }
  std::promise<Status> done;
  auto fut = done.get_future();
  asio::co_spawn(core.Io(), acceptLoop(core, acc, std::move(tls)), [&done](const std::exception_ptr& e, Status st) {
    done.set_value(e ? Status(Fail("accept: unexpected failure")) : std::move(st));
  });
  // Blocks until the accept loop ends, so it must not run on the thread that drives core.Io(),
  // which would be waiting for itself.
  Status st = fut.get();
  std::lock_guard lk(core.mu);
  std::erase(core.acceptors, acc);
  // The close runs on the acceptor's own loop because acceptors must not be used from several
  // threads at once; the captured pointer keeps it alive until then.
  asio::post(core.Io(), [acc] {
    error_code ec;
    acc->close(ec);
  });
  return st;
}

}  // namespace

Listener& Listener::operator=(Listener&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) detail::CloseSocket(fd_);
    fd_ = o.fd_;
    port_ = o.port_;
    o.fd_ = -1;
  }
  return *this;
}

Listener::~Listener() {
  if (fd_ >= 0) detail::CloseSocket(fd_);
}

Result<Listener> Listen(const std::string& addr) {
  bool anyHost = false;
  auto ep = parseAddr(addr, anyHost);
  if (!ep) return Failf(msg::kBadListenAddress, addr);
  auto l = bindListener(addr, *ep, anyHost);
  // Only the every-interface case falls back; an explicit IPv6 address on such a machine returns
  // its error.
  if (!l && anyHost && l.error().SysErrno() == EAFNOSUPPORT) {
    // No IPv6 on this machine: every IPv4 interface instead.
    return bindListener(addr, tcp::endpoint(asio::ip::address_v4::any(), ep->port()), false);
  }
  return l;
}

Server::Server(Handler handler, ServerOptions opts)
    : core_(std::make_unique<detail::ServerCore>(std::move(handler), std::move(opts))) {
  auto& c = *core_;
  c.pool = std::make_unique<detail::WorkerPool>(c.opts.minWorkers, c.opts.maxWorkers, limits::kWorkerIdle);
  int procs = static_cast<int>(std::thread::hardware_concurrency());
  // Rounds up, then clamps: 10 processors at 4 per thread would give (10 + 3) / 4 = 3. If the
  // processor count is unknown it is 0, and the minimum applies.
  int n = c.opts.ioThreads > 0
              ? c.opts.ioThreads
              : std::clamp((procs + limits::kProcessorsPerIOThread - 1) / limits::kProcessorsPerIOThread,
                           limits::kMinIOThreads, limits::kMaxIOThreads);

  for (int i = 0; i < n; i++) {
    auto& loop = c.loops.emplace_back(1);
    // The work guard keeps run() from returning while the loop has nothing to do.
    c.work.emplace_back(loop.get_executor());
  }
  // Threads start in a second pass, once all loops and their guards exist.
  for (auto& loop : c.loops) c.ioThreads.emplace_back([&loop] { loop.run(); });
}

Server::~Server() {
  Shutdown();
  auto& c = *core_;
  // Handlers first: they may still need the network threads to fail their reads and writes.
  c.pool.reset();
  c.work.clear();
  for (auto& loop : c.loops) loop.stop();
  for (auto& t : c.ioThreads) t.join();
  std::lock_guard lk(c.mu);
  // Drops connections that outlasted Shutdown, after the threads have been joined but while the
  // loops their sockets may depend on still exist.
  c.conns.clear();
}

Status Server::Serve(Listener l) { return serveOn(*core_, std::move(l), nullptr); }

Status Server::ServeTLS(Listener l, const TLSConfig& tls) {
  auto ctx = tlsContext(tls);
  if (!ctx) return Fail(ctx.error());
  return serveOn(*core_, std::move(l), std::move(*ctx));
}

Status Server::ListenAndServe(const std::string& addr) {
  auto l = Listen(addr);
  if (!l) return Fail(l.error());
  return Serve(std::move(*l));
}

Status Server::ListenAndServeTLS(const std::string& addr, const TLSConfig& tls) {
  // Checked before Listen, so a bad certificate fails without occupying the port.
  auto ctx = tlsContext(tls);
  if (!ctx) return Fail(ctx.error());
  auto l = Listen(addr);
  if (!l) return Fail(l.error());
  return serveOn(*core_, std::move(*l), std::move(*ctx));
}

void Server::Shutdown() {
  auto& c = *core_;
  std::vector<std::shared_ptr<detail::ConnBase>> conns;
  {
    std::lock_guard lk(c.mu);
    // Only the first call does the work; a later one returns at once, even if the first is still
    // waiting.
    if (c.shuttingDown.exchange(true)) return;
    for (auto& acc : c.acceptors) {
      asio::post(c.Io(), [acc] {
        error_code ec;
        acc->close(ec);
      });
    }
    conns.assign(c.conns.begin(), c.conns.end());
  }
  // Runs without mu, since a connection that closes has to take it in Remove.
  for (auto& conn : conns) conn->Quiesce();
  // Lets go of the copies so that they do not keep closed connections alive during the wait.
  conns.clear();
  std::unique_lock lk(c.mu);
  if (c.changed.wait_for(lk, c.opts.shutdownGrace, [&] { return c.conns.empty(); })) return;
  // The grace is over: cut what is left.
  conns.assign(c.conns.begin(), c.conns.end());
  lk.unlock();
  for (auto& conn : conns) conn->Cut();
  conns.clear();
  lk.lock();
  // Connections whose handler is still running close once it returns; do not wait for them.
  c.changed.wait_for(lk, std::chrono::milliseconds(200), [&] { return c.conns.empty(); });
}

int Server::OpenConnections() const {
  std::lock_guard lk(core_->mu);
  return static_cast<int>(core_->conns.size());
}

}  // namespace olvenk::http
