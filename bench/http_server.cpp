// A small server on the HTTP frame for the benchmarks: files, a small JSON route (inline and on
// a worker thread) and idle event streams. Usage: bench_http_server <port> <folder>; runs until SIGTERM or SIGINT.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "api/http/file_sender.h"
#include "api/http/json_reply.h"
#include "api/http/router.h"
#include "api/http/server.h"
#include "platform/signals.h"

namespace {

// An event source that never has an event: what an idle dashboard tab costs.
class Idle final : public olvenk::http::EventSource {
 public:
  std::optional<std::string> TryNext() override { return std::nullopt; }
  void SetWake(std::function<void()>) override {}
  bool Closed() override { return false; }
};

}  // namespace

int main(int argc, char** argv) {
  using namespace olvenk::http;
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_http_server <port> <folder>\n");
    return 2;
  }
  std::string dir = argv[2];
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;
  olvenk::platform::OnStopSignal([&] {
    std::lock_guard lk(mu);
    stop = true;
    cv.notify_all();
  });
  Router r;
  r.Handle("GET /files/{name}",
           [&](Request& q, ResponseWriter& w) { ServeFile(q, w, dir + "/" + q.PathValue("name")); });
  // The same small reply answered on the network thread (as the health route is) and handed
  // to a worker thread (as every other management route is).
  auto small = [](Request&, ResponseWriter& w) {
    WriteJSON(w, 200, R"({"status":"ok","version":"0.2.0","checks":[{"name":"disk","ok":true}]})");
  };
  r.Handle("GET /api/small", small, Runs::kInline);
  r.Handle("GET /api/small-worker", small);
  r.Handle("GET /events", [](Request&, ResponseWriter& w) { w.Events(std::make_shared<Idle>()); });
  ServerOptions opts;
  opts.runsInline = [&r](const Request& q) { return r.RunsFor(q.Method(), q.Path()) == Runs::kInline; };
  Server srv(r.AsHandler(), opts);
  auto l = Listen("127.0.0.1:" + std::string(argv[1]));
  if (!l) {
    std::fprintf(stderr, "%s\n", l.error().Message().c_str());
    return 1;
  }
  std::thread serving([&, l = std::move(*l)]() mutable { (void)srv.Serve(std::move(l)); });
  std::printf("ready\n");
  std::fflush(stdout);
  {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return stop; });
  }
  srv.Shutdown();
  serving.join();
  return 0;
}
