// Server: the HTTP/1.1 server (plain and TLS listeners) that runs handlers on worker threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "api/http/handler.h"
#include "api/http/limits.h"
#include "api/http/tls_config.h"
#include "base/error.h"
#include "log/logger.h"

namespace olvenk::http {

namespace detail {
struct ServerCore;
}

// The error Serve returns after Shutdown (test with err.is(ErrServerClosed)).
extern const ErrorTag ErrServerClosed;

// A bound, listening TCP socket. Made by Listen; Serve takes it over.
class Listener {
 public:
  Listener() = default;
  Listener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
  Listener(Listener&& o) noexcept : fd_(o.fd_), port_(o.port_) { o.fd_ = -1; }
  Listener& operator=(Listener&& o) noexcept;
  ~Listener();
  // The bound port (the one the system chose when the address asked for port 0).
  std::uint16_t Port() const { return port_; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Binds and listens on "host:port": an empty host means every interface (IPv6 and IPv4), a
// host must be an IP address ("[::1]:8080" for IPv6). Fails with "listen <addr>: <reason>"
// keeping errno (EADDRINUSE, EACCES), or "listen <addr>: invalid address".
Result<Listener> Listen(const std::string& addr);

struct ServerOptions {
  // A request's head must arrive within this time once it started (also the TLS handshake).
  std::chrono::milliseconds headerTimeout = limits::kHeaderTimeout;
  // A kept-alive connection waits this long for its next request.
  std::chrono::milliseconds idleTimeout = limits::kIdleTimeout;
  // Shutdown lets open requests finish within this time, then cuts them.
  std::chrono::milliseconds shutdownGrace = limits::kShutdownGrace;
  // Interval of ": ping" on event streams.
  std::chrono::milliseconds eventPing = limits::kEventPing;
  // Network threads; 0: as the machine's processors suggest (see limits.h).
  int ioThreads = limits::kIOThreads;
  // Descriptors kept free for the rest of the process: once an accepted connection's
  // descriptor reaches the open-file limit less this many, the connections that have waited
  // longest for a request are closed. 0: only when accepting fails for lack of descriptors.
  int descriptorReserve = limits::kDescriptorReserve;
  int minWorkers = limits::kMinWorkers;
  int maxWorkers = limits::kMaxWorkers;
  // Told about a handler that threw: the failure's text and the stack where it was caught.
  // The writer was Reset when its head was not sent yet, so the hook can still answer. Empty:
  // the server logs "panic on <method> <path>: <failure>\n<stack>" and answers 500 with a
  // short JSON error.
  std::function<void(Request&, ResponseWriter&, const std::string& failure, const std::string& stack)> onPanic;
  // Where the server logs (accept failures, panics when onPanic is empty).
  log::Logger logger;
  // Asked before a request without a body is handled: true when its handler is Inline (see
  // Runs), and the network thread then calls it without a hand-off. Must not block. Empty:
  // every handler runs on a worker thread.
  std::function<bool(const Request&)> runsInline;
};

// One server object serves any number of listeners with the same handler. Each connection is
// a coroutine on the network threads; a request's handler runs on a worker thread (the
// connection waits for it without holding a network thread) unless runsInline says it is
// Inline. The handler reads the request body on its own thread, straight from the socket.
// Bodies have no time limit. When descriptors run short, the oldest connections waiting for a
// request are closed so that new clients are still served.
class Server {
 public:
  Server(Handler handler, ServerOptions opts = {});
  // Shuts down (if not yet done), waits for running handlers and stops the threads.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serves plain HTTP on l until Shutdown (returns ErrServerClosed) or until accepting fails
  // for good (returns that error). Blocks the calling thread.
  Status Serve(Listener l);
  // Serves HTTPS (TLS 1.2 or later) with the given certificate and key. Fails at once with
  // "tls: <reason>" when they cannot be used.
  Status ServeTLS(Listener l, const TLSConfig& tls);
  // Listen then Serve / ServeTLS; a bind failure returns the Listen error.
  Status ListenAndServe(const std::string& addr);
  Status ListenAndServeTLS(const std::string& addr, const TLSConfig& tls);

  // Stops accepting, closes idle connections and ends event streams at once, lets requests in
  // progress finish within the grace time, then cuts the connections that remain. Returns when
  // every connection closed or the grace passed. Serve calls return ErrServerClosed; later
  // Serve calls return it at once. A handler still blocked in its own code keeps its thread;
  // its reply is dropped.
  void Shutdown();

  // Connections open now (for tests and metrics).
  int OpenConnections() const;

 private:
  std::unique_ptr<detail::ServerCore> core_;
};

}  // namespace olvenk::http
