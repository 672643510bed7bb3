// What a Server shares with its listeners and connections (network types; private to the frame).
#pragma once

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "api/http/detail/descriptor_reserve.h"
#include "api/http/detail/worker_pool.h"
#include "api/http/server.h"

namespace olvenk::http::detail {

// A connection as the server's registry sees it. The calls may come from any thread.
class ConnBase {
 public:
  virtual ~ConnBase() = default;
  // Closes the connection now; whatever is in progress fails.
  virtual void Cut() = 0;
  // Shutdown began: close if waiting for a request, end an event stream; requests in progress
  // finish and then the connection closes.
  virtual void Quiesce() = 0;
  // Closes the connection if it is still waiting for a request when this takes effect.
  virtual void Evict() = 0;
  // Since when the connection waits for a request (steady clock, nanoseconds); 0 while a
  // request is in progress.
  std::int64_t IdleSince() const { return idleSince_.load(std::memory_order_relaxed); }

 protected:
  std::atomic<std::int64_t> idleSince_{0};
};

struct ServerCore {
  ServerCore(Handler h, ServerOptions o);

  Handler handler;
  ServerOptions opts;
  std::atomic<bool> shuttingDown{false};

  std::mutex mu;
  std::condition_variable changed;
  std::set<std::shared_ptr<ConnBase>> conns;
  std::vector<std::shared_ptr<boost::asio::ip::tcp::acceptor>> acceptors;

  // One loop per network thread, each connection on one of them: no lock shared between the
  // threads on the hot path. The first also runs the accept loops.
  std::deque<boost::asio::io_context> loops;
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
  std::vector<std::thread> ioThreads;
  std::atomic<unsigned> nextLoop{0};
  boost::asio::io_context& Io() { return loops.front(); }
  boost::asio::io_context& NextLoop() { return loops[nextLoop++ % loops.size()]; }
  std::unique_ptr<WorkerPool> pool;
  // Used by the accept loops only (they all run on the first network thread).
  DescriptorReserve reserve;

  void Add(std::shared_ptr<ConnBase> c);
  void Remove(ConnBase* c);
  // Asks the n connections that have waited longest for a request to close; returns how many
  // were asked (0 when none is idle).
  int EvictIdle(int n);
};

// Starts serving an accepted socket (bound to the loop that serves it); tls is null for plain HTTP.
void StartConnection(ServerCore& core, boost::asio::ip::tcp::socket sock,
                     const std::shared_ptr<boost::asio::ssl::context>& tls);

}  // namespace olvenk::http::detail
