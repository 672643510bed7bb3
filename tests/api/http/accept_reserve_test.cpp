// Running short of descriptors: a server whose open-file limit is nearly taken by idle
// connections closes the ones that waited longest, and a new client is still answered.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "api/http/server.h"
#include "test_server.h"

namespace olvenk::http {
namespace {

using namespace std::chrono_literals;
using testing::RawConn;

// A server in a child process of its own, so that the open-file limit is its own; killed with
// the object.
class LimitedServer {
 public:
  LimitedServer(rlim_t openFiles, int reserve) {
    int p[2];
    EXPECT_EQ(::pipe(p), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(p[0]);
      rlimit rl{};
      ::getrlimit(RLIMIT_NOFILE, &rl);
      rl.rlim_cur = openFiles;
      ::setrlimit(RLIMIT_NOFILE, &rl);
      ServerOptions o;
      o.ioThreads = 1;
      o.descriptorReserve = reserve;
      Server srv([](Request&, ResponseWriter& w) { (void)w.Write("ok"); }, o);
      auto l = Listen("127.0.0.1:0");
      std::uint16_t port = l ? l->Port() : 0;
      (void)!::write(p[1], &port, sizeof port);
      if (l) (void)srv.Serve(std::move(*l));
      ::_exit(0);
    }
    ::close(p[1]);
    EXPECT_EQ(::read(p[0], &port_, sizeof port_), static_cast<ssize_t>(sizeof port_));
    ::close(p[0]);
  }
  ~LimitedServer() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::uint16_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

// Makes a server close idle connections for every new one, here with descriptors to spare:
// the sanitizers check a type the first time they meet it, and that takes a descriptor, which a
// child whose table is full would not have.
void meetEvictionOnce() {
  ServerOptions o;
  o.descriptorReserve = 1 << 30;
  testing::TestServer s([](Request&, ResponseWriter& w) { (void)w.Write("ok"); }, o);
  std::vector<std::unique_ptr<RawConn>> conns;
  for (int i = 0; i < 4; i++) conns.push_back(std::make_unique<RawConn>(s.port()));
  ASSERT_TRUE(conns.back()->Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  conns.back()->ReadUntil("ok", 5s);
}

TEST(AcceptReserve, OldestIdleConnectionsMakeRoomForANewClient) {
  meetEvictionOnce();
  // With the reserve, idle connections are closed before the table fills; without it, only
  // once accepting fails for lack of descriptors. Either way the probe is answered.
  for (int reserve : {limits::kDescriptorReserve, 0}) {
    SCOPED_TRACE(fmt::format("reserve {}", reserve));
    LimitedServer s(128, reserve);
    ASSERT_NE(s.port(), 0);
    std::vector<std::unique_ptr<RawConn>> idle;
    for (int i = 0; i < 300; i++) {
      idle.push_back(std::make_unique<RawConn>(s.port()));
      ASSERT_TRUE(idle.back()->connected()) << i;
    }
    // The last idle one has waited for a request no shorter than the probe: once the server
    // reached it, the probe is next in the queue.
    ASSERT_TRUE(idle.back()->Send("GET /last HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_NE(idle.back()->ReadUntil("ok", 15s).find("\r\n\r\nok"), std::string::npos);
    RawConn probe(s.port());
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(probe.Send("GET /probe HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::string got = probe.ReadUntil("ok", 10s);
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK")) << got;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    // The first connections made room; they were closed, not left waiting.
    idle.front()->ReadUntilClose(5s);
    EXPECT_TRUE(idle.front()->closed());
  }
}

}  // namespace
}  // namespace olvenk::http
