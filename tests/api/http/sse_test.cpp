// Event streams: framing, the ping cadence, waking on events, idle streams holding no thread,
// and shutdown ending them.
#include <atomic>
#include <deque>
#include <mutex>

#include <gtest/gtest.h>

#include "api/http/router.h"
#include "api/http/server.h"
#include "test_server.h"

namespace olvenk::http {
namespace {

using namespace std::chrono_literals;
using testing::Curl;
using testing::RawConn;
using testing::TestServer;

// A queue of events that wakes the stream when one is pushed.
class Queue final : public EventSource {
 public:
  void Push(std::string e) {
    std::function<void()> wake;
    {
      std::lock_guard lk(mu_);
      q_.push_back(std::move(e));
      wake = wake_;
    }
    if (wake) wake();
  }
  void Close() {
    std::function<void()> wake;
    {
      std::lock_guard lk(mu_);
      closed_ = true;
      wake = wake_;
    }
    if (wake) wake();
  }
  std::optional<std::string> TryNext() override {
    std::lock_guard lk(mu_);
    if (q_.empty()) return std::nullopt;
    auto e = std::move(q_.front());
    q_.pop_front();
    return e;
  }
  void SetWake(std::function<void()> wake) override {
    std::lock_guard lk(mu_);
    wake_ = std::move(wake);
    hasWake_ = static_cast<bool>(wake_);
  }
  bool Closed() override {
    std::lock_guard lk(mu_);
    return closed_;
  }
  bool HasWake() {
    std::lock_guard lk(mu_);
    return hasWake_;
  }

 private:
  std::mutex mu_;
  std::deque<std::string> q_;
  std::function<void()> wake_;
  bool closed_ = false, hasWake_ = false;
};

std::size_t count(const std::string& s, const std::string& part) {
  std::size_t n = 0;
  for (auto at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) n++;
  return n;
}

TEST(Events, FramingPingsAndEnd) {
  auto queue = std::make_shared<Queue>();
  ServerOptions o;
  o.eventPing = 200ms;
  TestServer s([&](Request&, ResponseWriter& w) { w.Events(queue, 3000); }, o);
  RawConn c(s.port());
  ASSERT_TRUE(c.Send("GET /api/events HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::string got = c.ReadUntil("retry: 3000\n\n", 5s);
  EXPECT_NE(got.find("HTTP/1.1 200 OK\r\n"), std::string::npos);
  EXPECT_NE(got.find("Content-Type: text/event-stream\r\n"), std::string::npos);
  EXPECT_NE(got.find("Cache-Control: no-store\r\n"), std::string::npos);
  EXPECT_NE(got.find("X-Accel-Buffering: no\r\n"), std::string::npos);
  EXPECT_NE(got.find("Transfer-Encoding: chunked\r\n"), std::string::npos);

  for (int i = 0; i < 20 && !queue->HasWake(); i++) std::this_thread::sleep_for(10ms);
  queue->Push(R"({"type":"deployment","id":"d1"})");
  got = c.ReadUntil("data: {\"type\":\"deployment\",\"id\":\"d1\"}\n\n", 2s);
  EXPECT_NE(got.find("data: {\"type\":\"deployment\",\"id\":\"d1\"}\n\n"), std::string::npos);
  queue->Push("line one\nline two");
  got = c.ReadUntil("data: line one\ndata: line two\n\n", 2s);
  EXPECT_NE(got.find("data: line one\ndata: line two\n\n"), std::string::npos);

  // An idle stream pings on the interval: 1.1 s at 200 ms gives about five.
  std::size_t pingsBefore = count(got, ": ping\n\n");
  std::this_thread::sleep_for(1100ms);
  got = c.ReadUntil("never", 100ms);
  std::size_t pings = count(got, ": ping\n\n") - pingsBefore;
  EXPECT_GE(pings, 4u);
  EXPECT_LE(pings, 7u);

  // A closed source ends the stream with the last chunk; the connection stays usable.
  queue->Close();
  got = c.ReadUntil("0\r\n\r\n", 2s);
  EXPECT_TRUE(got.ends_with("0\r\n\r\n")) << got.substr(got.size() > 40 ? got.size() - 40 : 0);
  EXPECT_FALSE(queue->HasWake());
}

TEST(Events, IdleStreamsHoldNoThreadAndShutdownEndsThem) {
  ServerOptions o;
  o.minWorkers = 1;
  o.maxWorkers = 2;
  o.shutdownGrace = 5s;
  std::vector<std::shared_ptr<Queue>> queues;
  std::mutex mu;
  Router r;
  r.Handle("GET /events", [&](Request&, ResponseWriter& w) {
    auto q = std::make_shared<Queue>();
    {
      std::lock_guard lk(mu);
      queues.push_back(q);
    }
    w.Events(q);
  });
  r.Handle("GET /ping", [](Request&, ResponseWriter& w) { (void)w.Write("pong"); });
  TestServer s(r.AsHandler(), o);
  std::vector<std::unique_ptr<RawConn>> streams;
  for (int i = 0; i < 50; i++) {
    streams.push_back(std::make_unique<RawConn>(s.port()));
    streams.back()->Send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
    streams.back()->ReadUntil("retry:", 5s);
  }
  // Fifty open streams and two worker threads: a request still gets through at once.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Curl({s.url("/ping")}).body, "pong");
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 2.0);
  {
    std::lock_guard lk(mu);
    queues[17]->Push("to one");
  }
  EXPECT_NE(streams[17]->ReadUntil("data: to one", 2s).find("data: to one"), std::string::npos);

  // Streams never finish by themselves, so shutdown ends them without waiting for the grace.
  t0 = std::chrono::steady_clock::now();
  s.Stop();
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 2.0);
  for (auto& c : streams) {
    c->ReadUntilClose(2s);
    EXPECT_TRUE(c->closed());
  }
}

}  // namespace
}  // namespace olvenk::http
