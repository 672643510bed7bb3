// The UDP listener on real sockets between two network namespaces: batched reads with the
// arrival side of every datagram, replies from the address a datagram went to, stopping.
#include "boot/udp/listener.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "boot/dhcp/netns_pair.h"

namespace olvenk::udp {
namespace {

using namespace std::chrono_literals;
using olvenk::testing::NetnsPair;

constexpr std::uint16_t kPort = 7000;
constexpr const char* kSecondServerIP = "192.0.2.9";  // a second address on the server's interface

sockaddr_in inet(const char* host, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, host, &a.sin_addr);
  return a;
}

IPv4 ip(const char* text) { return *IPv4::Parse(text); }

// A plain socket in the client namespace, bound to 0.0.0.0:port (so that it hears broadcasts).
class Client {
 public:
  Client(const std::string& ns, std::uint16_t port) {
    NetnsPair::ThreadIn(ns, [&](std::stop_token) {
      fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in a = inet("0.0.0.0", port);
      EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }).join();
  }
  ~Client() { ::close(fd_); }

  void sendTo(const std::string& b, const char* host, std::uint16_t port = kPort) const {
    sockaddr_in a = inet(host, port);
    ASSERT_EQ(::sendto(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a),
              static_cast<ssize_t>(b.size()));
  }
  // The next datagram and its sender's address within two seconds.
  std::optional<std::pair<std::string, std::string>> receive() const {
    timeval tv{2, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[2048];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return std::nullopt;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    return std::pair{std::string(buf, static_cast<std::size_t>(n)), std::string(text)};
  }

 private:
  int fd_ = -1;
};

class UDPNetwork : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    net_ = new NetnsPair("udp");
    if (net_->error().empty()) {
      NetnsPair::RunIn(net_->server(),
                       {"ip", "addr", "add", std::string(kSecondServerIP) + "/24", "dev", net_->serverIf()});
    }
  }
  static void TearDownTestSuite() {
    delete net_;
    net_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(net_->error().empty()) << net_->error(); }

  // A listener on 0.0.0.0:kPort inside the server namespace.
  static Listener open(const ListenOptions& opts) {
    std::optional<Listener> l;
    NetnsPair::ThreadIn(net_->server(), [&](std::stop_token) {
      auto r = Listener::Open(UDPAddr{IPv4{}, kPort}, opts);
      ASSERT_TRUE(r) << r.error().Message();
      l.emplace(std::move(*r));
    }).join();
    if (!l) throw std::runtime_error("no listener");
    return std::move(*l);
  }

  static int serverIfIndex() {
    int index = 0;
    NetnsPair::ThreadIn(net_->server(), [&](std::stop_token) {
      index = static_cast<int>(::if_nametoindex(net_->serverIf().c_str()));
    }).join();
    return index;
  }

  static inline NetnsPair* net_ = nullptr;
};

TEST_F(UDPNetwork, QueuedDatagramsArriveInOrderWithTheirArrivalSide) {
  // Several full batches and a short one; sizes around the buffer's, an empty datagram among them.
  constexpr std::size_t kBuffer = 64, kCount = 50;
  const std::size_t sizes[] = {0, 1, 63, 64, 65, 1000};
  Listener l = open({.bufferSize = kBuffer, .batch = 8});
  Client client(net_->client(), 6800);
  std::vector<std::string> sent;
  for (std::size_t i = 0; i < kCount; ++i) {
    std::string d(sizes[i % std::size(sizes)], '\0');
    for (std::size_t j = 0; j < d.size(); ++j) d[j] = static_cast<char>(i * 7 + j);
    client.sendTo(d, NetnsPair::kServerIP);
    sent.push_back(d);
  }

  struct Got {
    std::string data;
    Arrival at;
  };
  std::vector<Got> got;
  std::stop_source stop;
  std::jthread limit([&](std::stop_token own) {  // datagrams lost: the test fails, it does not hang
    for (int i = 0; i < 500 && !own.stop_requested(); ++i) std::this_thread::sleep_for(10ms);
    stop.request_stop();
  });
  auto st = l.Serve(stop.get_token(), [&](const Arrival& a) {
    got.push_back({std::string(a.data.begin(), a.data.end()), a});
    if (got.size() == kCount) stop.request_stop();
  });
  ASSERT_TRUE(st) << st.error().Message();
  ASSERT_EQ(got.size(), kCount);
  const int ifindex = serverIfIndex();
  for (std::size_t i = 0; i < kCount; ++i) {
    EXPECT_EQ(got[i].data, sent[i].substr(0, kBuffer)) << "datagram " << i;
    EXPECT_EQ(got[i].at.from.String(), std::string(NetnsPair::kClientIP) + ":6800") << i;
    EXPECT_EQ(got[i].at.local, ip(NetnsPair::kServerIP)) << i;
    EXPECT_EQ(got[i].at.ifindex, ifindex) << i;
  }
}

TEST_F(UDPNetwork, RepliesLeaveFromTheAddressTheDatagramWentTo) {
  struct Case {
    const char* to;  // the server address the client sends to
    bool broadcast;  // the reply goes to 255.255.255.255 instead of the sender
  } cases[] = {
      {NetnsPair::kServerIP, false},
      {kSecondServerIP, false},
      // The server namespace has no route for broadcasts: it leaves through the arrival interface.
      {kSecondServerIP, true},
  };
  Listener l = open({.broadcast = true});
  Client client(net_->client(), 6801);
  Status replied;
  std::jthread server([&](std::stop_token stop) {
    auto st = l.Serve(stop, [&](const Arrival& a) {
      const bool broadcast = a.data.size() == 1 && a.data[0] == 'b';
      const UDPAddr to = broadcast ? UDPAddr{IPv4{0xffffffff}, 6801} : a.from;
      if (auto r = l.Reply("reply to " + a.local.String(), to, a); !r) replied = r;
    });
    EXPECT_TRUE(st) << st.error().Message();
  });
  for (const auto& c : cases) {
    client.sendTo(c.broadcast ? "b" : "u", c.to);
    auto r = client.receive();
    EXPECT_TRUE(r) << c.to << (c.broadcast ? " broadcast" : "") << ": no reply";
    if (!r) continue;
    EXPECT_EQ(r->first, std::string("reply to ") + c.to);
    EXPECT_EQ(r->second, c.to) << (c.broadcast ? "broadcast" : "unicast");
  }
  server.request_stop();
  server.join();
  EXPECT_TRUE(replied) << replied.error().Message();
}

TEST_F(UDPNetwork, StopEndsServeDuringAFlood) {
  // A handler slower than the sender keeps the socket full: the loop must still see the stop.
  Listener l = open({});
  std::atomic<int> handled = 0;
  std::atomic<bool> flooding = true;
  std::jthread flood = NetnsPair::ThreadIn(net_->client(), [&](std::stop_token) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = inet(NetnsPair::kServerIP, kPort);
    const char d[100] = {};
    while (flooding) ::sendto(fd, d, sizeof d, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::close(fd);
  });
  std::stop_source stop;
  std::promise<Status> served;
  auto result = served.get_future();
  std::jthread server([&] {
    served.set_value(l.Serve(stop.get_token(), [&](const Arrival&) {
      ++handled;
      std::this_thread::sleep_for(20us);
    }));
  });
  for (int i = 0; i < 10000 && handled < 2000; ++i) std::this_thread::sleep_for(1ms);
  stop.request_stop();
  const bool ended = result.wait_for(2s) == std::future_status::ready;
  flooding = false;  // lets a loop that missed the stop drain the socket and end after all
  Status st = result.get();
  EXPECT_GE(handled, 2000);
  EXPECT_TRUE(ended) << "Serve went on reading after the stop";
  EXPECT_TRUE(st) << st.error().Message();
}

}  // namespace
}  // namespace olvenk::udp
