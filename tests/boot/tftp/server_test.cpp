// The TFTP server on real sockets, with real clients (tftp-hpa, atftp, curl) in a namespace.
// A hand-driven client covers the protocol's corners.
#include "boot/tftp/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "boot/dhcp/netns_pair.h"
#include "boot/tftp/messages.h"
#include "content/store.h"
#include "testing/temp_dir.h"

namespace olvenk::tftp {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using olvenk::testing::NetnsPair;
using olvenk::testing::ReadText;
using olvenk::testing::WriteText;

// The fixed seed makes the content the same on each run, so a failure can be repeated. The low
// byte of each generator output is kept.
std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// One report from OnServe. An empty err means the transfer succeeded.
struct Served {
  std::string client, name;
  std::int64_t size;
  std::optional<Error> err;
};

// The port is given in host order and stored in network order. Port 0 lets the kernel pick a free
// one at bind.
sockaddr_in inet(const char* host, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, host, &a.sin_addr);
  return a;
}

// A UDP socket in the client namespace, driven by hand; bound to local when given.
class RawClient {
 public:
  // A socket stays in the network namespace it was created in, so a short-lived thread enters the
  // namespace and opens it, while the test's own thread stays where it is. The join makes fd_
  // ready before the constructor goes on.
  explicit RawClient(const std::string& ns, const char* local = nullptr) {
    std::thread([&] {
      if (NetnsPair::Enter(ns)) fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      // Binding fixes the source address, which matters once the client interface has two of them.
      // The port is still the kernel's choice.
      if (fd_ >= 0 && local) {
        sockaddr_in a = inet(local, 0);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << local;
      }
    }).join();
    EXPECT_GE(fd_, 0);
  }
  ~RawClient() { ::close(fd_); }

  void sendTo(const std::string& b, std::uint16_t port, const char* host = NetnsPair::kServerIP) {
    sockaddr_in a = inet(host, port);
    ASSERT_EQ(::sendto(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a),
              static_cast<ssize_t>(b.size()));
  }
  // The next datagram within the wait, with the sender's port; it must come from host.
  std::optional<std::pair<std::string, std::uint16_t>> receive(std::chrono::milliseconds wait = 2000ms,
                                                               const char* host = NetnsPair::kServerIP) {
    // The wait is split into seconds and microseconds: 300 ms becomes 0 and 300000. A wait of zero
    // would switch the time-out off and block without end.
    timeval tv{static_cast<time_t>(wait.count() / 1000), static_cast<suseconds_t>((wait.count() % 1000) * 1000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // Larger than the biggest DATA packet, 4 + 1468 bytes, so recvfrom cuts nothing off.
    char buf[2048];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    // A time-out arrives here as -1, so an empty result is how tests see silence.
    if (n < 0) return std::nullopt;
    EXPECT_EQ(from.sin_addr.s_addr, ::inet_addr(host)) << "reply from another address";
    return std::pair{std::string(buf, static_cast<std::size_t>(n)), ntohs(from.sin_port)};
  }

 private:
  int fd_ = -1;
};

// A relay in the client namespace between a real client and the server that loses or repeats
// packets on purpose. The client asks 127.0.0.1:port(); the relay passes its packets on from a
// socket of its own and returns the server's from the port the client asked.
class LossyRelay {
 public:
  struct Faults {
    int dropData = 0;   // every n-th DATA packet from the server is lost (0: none)
    int dropAck = 0;    // every n-th ACK from the client is lost
    int repeatAck = 0;  // every n-th ACK from the client arrives twice
  };

  // The constructor returns only after run has bound its sockets and handed over the port, so
  // port() is valid at once and the client's first packet finds a listener. The promise lives on
  // this stack frame, which the wait also keeps alive until it is set.
  LossyRelay(const std::string& ns, Faults f) : faults_(f) {
    std::promise<std::uint16_t> bound;
    auto port = bound.get_future();
    thread_ = NetnsPair::ThreadIn(ns, [this, &bound](std::stop_token stop) { run(stop, bound); });
    port_ = port.get();
  }

  std::uint16_t port() const { return port_; }
  // DATA packets the server sent, lost ones included.
  int dataSeen() const { return data_; }

 private:
  // The near socket faces the client on loopback, the far one faces the server from the client's
  // real address. Packets are read from one, counted, dropped or repeated, and sent on through the
  // other.
  void run(std::stop_token stop, std::promise<std::uint16_t>& bound) {
    const int nearFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0),
              farFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in near = inet("127.0.0.1", 0), far = inet(NetnsPair::kClientIP, 0);
    socklen_t len = sizeof near;
    ::bind(nearFd, reinterpret_cast<sockaddr*>(&near), sizeof near);
    ::bind(farFd, reinterpret_cast<sockaddr*>(&far), sizeof far);
    ::getsockname(nearFd, reinterpret_cast<sockaddr*>(&near), &len);
    bound.set_value(ntohs(near.sin_port));
    // The client's address is unknown until its first packet arrives. The server's port starts at
    // 69 for the request and changes to the transfer's port with the first reply.
    sockaddr_in client{}, server = inet(NetnsPair::kServerIP, 69);
    int acks = 0;
    char buf[2048];
    while (!stop.stop_requested()) {
      pollfd fds[2] = {{nearFd, POLLIN, 0}, {farFd, POLLIN, 0}};
      // The short poll limit lets the loop notice a stop request within about 50 ms when no
      // packets come.
      if (::poll(fds, 2, 50) <= 0) continue;
      for (const auto& p : fds) {
        if (!(p.revents & POLLIN)) continue;
        sockaddr_in from{};
        len = sizeof from;
        ssize_t n = ::recvfrom(p.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        // Shorter packets have no room for an opcode and a block number, and the code below reads
        // buf[1].
        if (n < 4) continue;
        const auto size = static_cast<std::size_t>(n);
        // Zero turns a fault off and must be tested first, since it would otherwise be a divisor.
        // With 3, packets 3, 6, 9 and so on are hit.
        auto hits = [](int every, int count) { return every > 0 && count % every == 0; };
        if (p.fd == nearFd) {
          client = from;
          int copies = 1;
          // The low byte of the opcode is enough here: 4 is an ACK. The read request has 1, so it
          // passes once and is not counted.
          if (buf[1] == 4) {
            ++acks;
            if (hits(faults_.dropAck, acks)) copies = 0;
            // This comes second, so repeating wins when both faults hit: with dropAck 5 and
            // repeatAck 3, the 15th ACK is sent twice, not lost.
            if (hits(faults_.repeatAck, acks)) copies = 2;
          }
          for (int i = 0; i < copies; ++i)
            ::sendto(farFd, buf, size, 0, reinterpret_cast<sockaddr*>(&server), sizeof server);
        } else {
          server.sin_port = from.sin_port;  // the transfer's own port
          // The increment sits in the argument, so each DATA packet is counted before the drop is
          // decided, even when dropData is 0.
          if (buf[1] == 3 && hits(faults_.dropData, ++data_)) continue;
          ::sendto(nearFd, buf, size, 0, reinterpret_cast<sockaddr*>(&client), sizeof client);
        }
      }
    }
    ::close(nearFd);
    ::close(farFd);
  }

  Faults faults_;
  std::uint16_t port_ = 0;
  // Written by the relay thread and read by the test through dataSeen().
  std::atomic<int> data_ = 0;
  // Declared last, so it is destroyed first: its destructor asks run to stop and joins it while
  // the members run uses still exist.
  std::jthread thread_;
};

// Options come already encoded, as name and value each followed by a zero byte, and are appended
// as they stand.
std::string rrq(const std::string& name, const std::string& options = "") {
  return "\0\1"s + name + "\0octet\0"s + options;
}
// High byte first, so block 258 becomes the bytes 1 and 2.
std::string ack(std::uint16_t block) {
  return "\0\4"s + static_cast<char>(block >> 8) + static_cast<char>(block & 0xff);
}
// The casts to an unsigned byte come first because char may be signed, and a byte such as 0xff
// would otherwise spread ones over the high half. The packet must have at least four bytes.
std::uint16_t blockOf(const std::string& pkt) {
  return static_cast<std::uint16_t>((static_cast<std::uint8_t>(pkt[2]) << 8) | static_cast<std::uint8_t>(pkt[3]));
}

// The namespace pair is shared by the whole suite, while each test gets its own folder, server and
// listener thread. SetUp installs the callbacks, start() runs Serve in the server namespace,
// OnServe collects outcomes under mu_, and TearDown stops and joins the thread before result_ is
// read.
class TFTPNetwork : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { net_ = new NetnsPair("tftp"); }
  static void TearDownTestSuite() {
    delete net_;
    net_ = nullptr;
  }

  void SetUp() override {
    // A failure here skips the test body but not TearDown, which copes with a listener that was
    // never started.
    ASSERT_TRUE(net_->error().empty()) << net_->error();
    // The served folder is one level down so that secret.txt can lie beside it, within reach of a
    // "..".
    root_ = dir_ / "boot";
    WriteText(root_ + "/loader", loader_);
    WriteText(root_ + "/exact1024", randomBytes(1024, 2));
    // Exactly three blocks of 1468, so a transfer at that size has to end with an empty fourth
    // block.
    WriteText(root_ + "/exact4404", randomBytes(3 * 1468, 3));
    WriteText(root_ + "/empty", "");
    WriteText(root_ + "/three-blocks", randomBytes(1100, 4));
    WriteText(root_ + "/nine-blocks", randomBytes(8 * 512 + 100, 6));
    WriteText(root_ + "/hundred-k", randomBytes(100000, 7));
    WriteText(dir_ / "secret.txt", "not for clients");
    server_.Resolve = [this](const std::string& name) { return content::Within(root_, name); };
    server_.OnServe = [this](const std::string& client, const std::string& name, std::int64_t size,
                             const std::optional<Error>& err) {
      // Outcomes are appended as transfers end, on the server's side, while the test polls from
      // its own thread.
      std::lock_guard lk(mu_);
      served_.push_back({client, name, size, err});
    };
  }

  void TearDown() override {
    // True for tests that never called start() or that joined the listener themselves.
    if (!listener_.joinable()) return;
    const auto started = std::chrono::steady_clock::now();
    listener_.request_stop();
    listener_.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << "Serve did not stop promptly";
    EXPECT_TRUE(result_) << result_.error().Message();
  }

  void start(std::chrono::milliseconds timeout = 0ms, int retries = 0) {
    // The settings are written before the thread exists, so Serve starts with them. Tests that
    // change MaxThreads or MaxTransfers do it before start() for the same reason.
    server_.Timeout = timeout;
    server_.Retries = retries;
    listener_ =
        NetnsPair::ThreadIn(net_->server(), [this](std::stop_token stop) { result_ = server_.Serve(stop, ":69"); });
    // Without this wait, a request could be sent before the port is bound and be lost.
    ASSERT_TRUE(NetnsPair::WaitForUDP(net_->server(), 69));
  }

  // The outcome reported for the n-th request that reached name resolution.
  Served served(std::size_t n = 0, std::chrono::milliseconds wait = 5s) {
    // The index follows the order in which transfers end, not the order of requests. The two agree
    // when a test runs one transfer at a time; a transfer still open has no entry yet.
    auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
      {
        // The inner braces release the lock before the sleep, so OnServe can add its entry
        // meanwhile.
        std::lock_guard lk(mu_);
        if (served_.size() > n) return served_[n];
      }
      std::this_thread::sleep_for(10ms);
    }
    // The empty result below has no err and would look like success, so the failure is recorded
    // here first.
    ADD_FAILURE() << "no outcome reported for request " << n;
    return {};
  }
  std::size_t servedCount() {
    std::lock_guard lk(mu_);
    return served_.size();
  }

  platform::ProcessResult client(std::vector<std::string> argv) { return net_->RunInClient(std::move(argv), 60s); }

  static inline NetnsPair* net_ = nullptr;
  olvenk::testing::TempDir dir_;
  std::string root_;
  const std::string loader_ = randomBytes(1 << 20, 1);
  TFTPServer server_;
  std::mutex mu_;
  std::vector<Served> served_;
  // result_ is declared after this thread and would be destroyed before it, though Serve's result
  // is written there. TearDown therefore has to join the thread while the fixture is still whole.
  std::jthread listener_;
  Status result_;
};

TEST_F(TFTPNetwork, CurlWithNegotiatedBlockSizes) {
  start();
  // The 1 MiB file is exactly 2048 blocks of 512, so that run ends with an empty block. At 1468 it
  // is 714 full blocks and one of 424 bytes. A request for 9000 is granted as 1468, which the
  // client must accept.
  for (const char* blksize : {"512", "1468", "9000"}) {
    const std::string out = dir_ / ("curl-" + std::string(blksize));
    auto r = client({"curl", "-sS", "--tftp-blksize", blksize, "-o", out, "tftp://192.0.2.1/loader"});
    EXPECT_EQ(r.exitCode, 0) << blksize << ": " << r.err;
    // EXPECT_TRUE on the comparison keeps a megabyte of binary out of the log on failure.
    EXPECT_TRUE(ReadText(out) == loader_) << "blksize " << blksize;
  }
  auto s = served(0);
  EXPECT_FALSE(s.err) << s.err->Message();
  EXPECT_EQ(s.name, "loader");
  EXPECT_EQ(s.size, 1 << 20);
  // rfind from position 0 is a prefix test; the client's port varies.
  EXPECT_EQ(s.client.rfind("192.0.2.2:", 0), 0u) << s.client;
}

TEST_F(TFTPNetwork, AtftpWithOptionsWindowsAndExactMultiples) {
  start();
  // 8-byte blocks in windows of 64: the block counter passes 65535 -> 0 inside a window.
  WriteText(root_ + "/wrap", randomBytes(65540 * 8 + 3, 5));
  struct Case {
    const char* file;
    std::vector<std::string> options;
  };
  // Three-blocks is 512 + 512 + 76 bytes, so a window of 2 is followed by a window holding just
  // the last block. In the wrap case, window 1024 covers blocks 65473 to 65536, and the last of
  // these carries the number 0, so the ACK that closes the window is 0 as well.
  const Case cases[] = {
      {"loader", {"--option", "blksize 1468", "--option", "tsize 0"}},
      {"loader", {"--option", "blksize 4"}},  // too small: refused, 512-byte blocks
      {"exact4404", {"--option", "blksize 1468"}},
      {"exact1024", {}},
      {"empty", {"--option", "tsize 0"}},
      {"loader", {"--option", "windowsize 8", "--option", "blksize 1468", "--option", "tsize 0"}},
      {"loader", {"--option", "windowsize 4", "--option", "blksize 1468"}},     // what OVMF asks
      {"loader", {"--option", "windowsize 1000", "--option", "blksize 1468"}},  // granted 64
      {"exact4404", {"--option", "windowsize 8", "--option", "blksize 1468"}},  // ends with an empty block
      {"three-blocks", {"--option", "windowsize 2"}},                           // the last window is short
      {"empty", {"--option", "windowsize 8"}},
      {"wrap", {"--option", "windowsize 64", "--option", "blksize 8"}},
  };
  // The commands run one after another and each makes one request, so i serves both as the output
  // name and as the index of the reported outcome.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const std::string out = dir_ / ("atftp-" + std::to_string(i));
    std::vector<std::string> argv = {"atftp"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.insert(argv.end(), {"-g", "-r", c.file, "-l", out, NetnsPair::kServerIP});
    auto r = client(argv);
    EXPECT_EQ(r.exitCode, 0) << c.file << ": " << r.out << r.err;
    EXPECT_TRUE(ReadText(out) == ReadText(root_ + "/" + c.file)) << "case " << i << ": " << c.file;
    EXPECT_FALSE(served(i).err) << "case " << i << ": " << c.file;
  }
}

TEST_F(TFTPNetwork, WindowMovesOnItsLastAckAndResendsFromTheFirstMissing) {
  // Answers to an ACK must come well before the time-out, which brings the window again.
  start(2000ms, 6);
  const std::string file = ReadText(root_ + "/nine-blocks");  // 8 blocks of 512 and one of 100
  RawClient c(net_->client());
  c.sendTo(rrq("nine-blocks", "windowsize\0004\0"s), 69);
  auto oack = c.receive();
  ASSERT_TRUE(oack);
  EXPECT_EQ(oack->first, "\0\6windowsize\0004\0"s);
  // The server answers from a port chosen for this transfer, and the ACKs must go there instead of
  // port 69.
  const std::uint16_t tid = oack->second;

  struct Step {
    const char* what;
    std::vector<std::uint16_t> acks;      // sent, in order
    std::vector<std::uint16_t> expected;  // DATA blocks that follow, then nothing for a while
  };
  // Each step builds on the state the one before left. An ACK of 1 moves the window start to 2, so
  // block 5 is new while 2 to 4 are repeats. An ACK of 5 moves it to 6, and the second 5 then adds
  // nothing. Block 9 is the short last one and stays unacknowledged to the end of the steps.
  const Step steps[] = {
      {"the OACK acknowledged: a window of 4", {0}, {1, 2, 3, 4}},
      {"block 2 missed: the client acknowledges 1", {1}, {2, 3, 4, 5}},
      {"the last block of the window, twice: one window", {5, 5}, {6, 7, 8, 9}},
      {"no acknowledgement: after the time-out, from the first unacknowledged", {}, {6, 7, 8, 9}},
      {"an ACK of a block never sent, and a duplicate: nothing", {12, 5}, {}},
  };
  for (const auto& step : steps) {
    for (auto a : step.acks) c.sendTo(ack(a), tid);
    for (auto want : step.expected) {
      // The step without ACKs has to outwait the 2000 ms time-out. The others get 600 ms, so a
      // resend caused by the time-out cannot pass for an answer.
      auto d = c.receive(step.acks.empty() ? 3000ms : 600ms);
      ASSERT_TRUE(d) << step.what << ": block " << want;
      ASSERT_EQ(blockOf(d->first), want) << step.what;
      // Blocks count from 1: block 9 starts at byte 4096, where substr returns the 100 bytes left.
      const std::size_t off = (want - 1u) * 512u;
      EXPECT_TRUE(d->first.substr(4) == file.substr(off, 512)) << step.what << ": block " << want;
    }
    // Well below the time-out, so any packet here would be one the step's ACKs brought about.
    EXPECT_FALSE(c.receive(300ms)) << step.what << ": more than the window";
  }
  // The blocks have been sent, but the transfer is not over until block 9 is acknowledged.
  EXPECT_EQ(servedCount(), 0u) << "ended early";
  c.sendTo(ack(9), tid);
  auto s = served(0);
  EXPECT_FALSE(s.err) << s.err->Message();
  EXPECT_EQ(s.size, 8 * 512 + 100);
  EXPECT_FALSE(c.receive(300ms)) << "a packet after the last block was acknowledged";
}

TEST_F(TFTPNetwork, AtftpWindowedThroughALossyLink) {
  start(200ms, 6);
  struct Case {
    const char* name;
    LossyRelay::Faults faults;
  };
  const Case cases[] = {
      {"repeated ACKs", {.repeatAck = 3}},
      {"lost blocks", {.dropData = 7}},
      {"lost ACKs", {.dropAck = 4}},
      {"all of them", {.dropData = 11, .dropAck = 5, .repeatAck = 3}},
  };
  const std::string want = ReadText(root_ + "/hundred-k");
  // 68 full blocks cover 99824 bytes, and one more carries the last 176.
  const int blocks = 100000 / 1468 + 1;
  for (const auto& c : cases) {
    // A new relay for each case starts the fault counters at zero and gets its own port, which
    // also names the output file.
    LossyRelay relay(net_->client(), c.faults);
    const std::string out = dir_ / ("lossy-" + std::to_string(relay.port()));
    // The client waits a whole second while the server resends after 200 ms, so the server gets
    // several tries before the client acts.
    auto r = client({"atftp", "--tftp-timeout", "1", "--option", "windowsize 8", "--option", "blksize 1468", "-g", "-r",
                     "hundred-k", "-l", out, "127.0.0.1", std::to_string(relay.port())});
    EXPECT_EQ(r.exitCode, 0) << c.name << ": " << r.out << r.err;
    EXPECT_TRUE(ReadText(out) == want) << c.name;
    // A repeated ACK acknowledges nothing new: it must not bring a window twice.
    if (c.faults.dropData == 0 && c.faults.dropAck == 0) {
      EXPECT_EQ(relay.dataSeen(), blocks) << c.name;
    }
  }
}

TEST_F(TFTPNetwork, OneAddressHoldsAtMostEightTransfers) {
  start(10s);  // no resends from the open transfers while the test looks at the replies
  const char* other = "192.0.2.3";
  auto added = platform::RunProcess(
      {"ip", "-n", net_->client(), "addr", "add", std::string(other) + "/24", "dev", net_->clientIf()});
  ASSERT_TRUE(added && added->exitCode == 0);
  // Each request from a port of its own, as a flood or a confused client would send them.
  std::vector<std::unique_ptr<RawClient>> flood;
  std::vector<std::uint16_t> tids;
  // The first eight requests must be answered. The other four are expected to stay silent and wait
  // only briefly. None of the clients acknowledges, so the open transfers keep their places.
  for (int i = 0; i < 12; ++i) {
    auto& c = *flood.emplace_back(std::make_unique<RawClient>(net_->client(), NetnsPair::kClientIP));
    c.sendTo(rrq("loader"), 69);
    if (auto d = c.receive(i < 8 ? 2000ms : 300ms)) tids.push_back(d->second);
  }
  EXPECT_EQ(tids.size(), 8u);
  // Another address is served beside them.
  RawClient neighbour(net_->client(), other);
  neighbour.sendTo(rrq("empty"), 69);
  auto d = neighbour.receive();
  ASSERT_TRUE(d) << "the second address was not served";
  EXPECT_EQ(d->first, "\0\3\0\1"s);
  // The empty file is a single DATA packet without content, so this one ACK ends the transfer.
  neighbour.sendTo(ack(1), d->second);
  // The neighbour's outcome has index 0 although eight requests came earlier, because those
  // transfers are still open.
  EXPECT_FALSE(served(0).err);
  // Once one of the eight ends, the first address is served again.
  flood[0]->sendTo("\0\5\0\0stop\0"s, tids[0]);
  // Waiting for the report makes sure the abort has been handled before the next request goes out.
  ASSERT_TRUE(served(1).err);
  flood[0]->sendTo(rrq("empty"), 69);
  EXPECT_TRUE(flood[0]->receive()) << "no transfer after one ended";
  // The namespaces outlive this test, so the added address is taken away again for the ones that
  // follow.
  EXPECT_TRUE(platform::RunProcess(
      {"ip", "-n", net_->client(), "addr", "del", std::string(other) + "/24", "dev", net_->clientIf()}));
}

TEST_F(TFTPNetwork, TftpHpaMissingFilesEscapesAndWrites) {
  start();
  const std::string out = dir_ / "hpa-out";
  auto got = client({"tftp", "-m", "binary", NetnsPair::kServerIP, "-c", "get", "exact1024", out});
  EXPECT_EQ(got.exitCode, 0) << got.err;
  EXPECT_TRUE(ReadText(out) == ReadText(root_ + "/exact1024"));

  auto missing = client({"tftp", NetnsPair::kServerIP, "-c", "get", "no-such-file", dir_ / "missing"});
  EXPECT_NE(missing.out + missing.err, "");
  EXPECT_NE((missing.out + missing.err).find("file not found"), std::string::npos) << missing.out << missing.err;
  // Index 0 belongs to exact1024, fetched above.
  auto s = served(1);
  ASSERT_TRUE(s.err);
  EXPECT_EQ(s.name, "no-such-file");
  EXPECT_EQ(s.err->SysErrno(), ENOENT) << s.err->Message();

  // ".." cannot climb out of the boot folder: the secret beside it is never sent.
  auto escape = client({"tftp", NetnsPair::kServerIP, "-c", "get", "../secret.txt", dir_ / "escape"});
  EXPECT_NE((escape.out + escape.err).find("file not found"), std::string::npos) << escape.out << escape.err;
  EXPECT_EQ(ReadText(dir_ / "escape").find("not for clients"), std::string::npos);
  EXPECT_TRUE(served(2).err);

  WriteText(dir_ / "upload", "payload");
  auto put = client({"tftp", NetnsPair::kServerIP, "-c", "put", dir_ / "upload", "uploaded"});
  EXPECT_NE((put.out + put.err).find(msg::kReadOnly), std::string::npos) << put.out << put.err;
  EXPECT_FALSE(std::filesystem::exists(root_ + "/uploaded"));
  // Gives a mistaken report time to arrive before the count is checked.
  std::this_thread::sleep_for(100ms);
  // The three are exact1024, the missing file and the refused escape, which did reach name
  // resolution.
  EXPECT_EQ(servedCount(), 3u) << "a write request reaches no name resolution and is not reported";
}

TEST_F(TFTPNetwork, ParallelTransfersStayApart) {
  server_.MaxThreads = 3;  // fewer threads than transfers: several share one
  start();
  // Lock-step curl beside windowed atftp.
  auto argv = [this](int i) -> std::vector<std::string> {
    const std::string out = dir_ / ("par-" + std::to_string(i));
    if (i % 2 == 0) return {"curl", "-sS", "--tftp-blksize", "1468", "-o", out, "tftp://192.0.2.1/loader"};
    return {"atftp", "--option", "windowsize 8", "--option", "blksize 1468",      "-g",
            "-r",    "loader",   "-l",           out,        NetnsPair::kServerIP};
  };
  std::vector<std::future<platform::ProcessResult>> runs;
  for (int i = 0; i < 8; ++i)
    runs.push_back(std::async(std::launch::async, [this, &argv, i] { return client(argv(i)); }));
  // get() waits for each run, so argv, which the tasks hold by reference, outlives them.
  for (int i = 0; i < 8; ++i) {
    auto r = runs[static_cast<std::size_t>(i)].get();
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(ReadText(dir_ / ("par-" + std::to_string(i))) == loader_) << i;
  }
  // The transfers end in no fixed order, so an index says nothing about which client it was; the
  // check is that eight outcomes arrive and none is an error.
  for (std::size_t i = 0; i < 8; ++i) EXPECT_FALSE(served(i).err);
}

TEST_F(TFTPNetwork, OptionAcknowledgementThenData) {
  start();
  RawClient c(net_->client());
  c.sendTo(rrq("exact1024", "blksize\0001468\0tsize\0000\0"s), 69);
  auto oack = c.receive();
  ASSERT_TRUE(oack);
  EXPECT_EQ(oack->first, "\0\6blksize\0001468\0tsize\0001024\0"s);
  EXPECT_NE(oack->second, 69) << "a transfer has its own port";
  // The option reply is acknowledged as block 0, and the first DATA packet follows that ACK.
  c.sendTo(ack(0), oack->second);
  auto data = c.receive();
  ASSERT_TRUE(data);
  EXPECT_EQ(data->first.substr(0, 4), "\0\3\0\1"s);
  // 1024 bytes fit into one block of 1468, and being short it is also the last, so no empty block
  // follows as it would at 512.
  EXPECT_TRUE(data->first.substr(4) == ReadText(root_ + "/exact1024"));
  c.sendTo(ack(1), data->second);
  auto s = served(0);
  EXPECT_FALSE(s.err);
  EXPECT_EQ(s.size, 1024);
}

TEST_F(TFTPNetwork, RepliesLeaveFromTheAddressTheRequestWentTo) {
  // A second address on the server's interface: the route back to the client would pick the
  // first one, but a PXE ROM accepts data only from the address it asked.
  const char* second = "192.0.2.10";
  auto added = platform::RunProcess(
      {"ip", "-n", net_->server(), "addr", "add", std::string(second) + "/24", "dev", net_->serverIf()});
  ASSERT_TRUE(added && added->exitCode == 0);
  start();
  RawClient c(net_->client());
  c.sendTo(rrq("empty"), 69, second);
  // Passing the second address makes receive() fail the test if the reply comes from the first
  // one.
  auto d = c.receive(2000ms, second);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->first, "\0\3\0\1"s);
  c.sendTo(ack(1), d->second, second);
  EXPECT_FALSE(served(0).err);
  EXPECT_TRUE(platform::RunProcess(
      {"ip", "-n", net_->server(), "addr", "del", std::string(second) + "/24", "dev", net_->serverIf()}));
}

TEST_F(TFTPNetwork, BlockSequencesWithoutOptions) {
  start();
  struct Case {
    const char* file;
    std::string options;
    std::vector<std::size_t> blocks;
  };
  const Case cases[] = {
      {"exact1024", "", {512, 512, 0}},                 // a multiple of the block size ends with an empty block
      {"empty", "", {0}},                               // an empty file is one empty block
      {"exact1024", "timeout\0005\0"s, {512, 512, 0}},  // nothing negotiated: no OACK
  };
  for (const auto& c : cases) {
    // A new socket for each case keeps late packets of one transfer out of the next.
    RawClient cl(net_->client());
    cl.sendTo(rrq(c.file, c.options), 69);
    for (std::size_t i = 0; i < c.blocks.size(); ++i) {
      auto d = cl.receive();
      ASSERT_TRUE(d) << c.file << " block " << i + 1;
      // For the timeout case this also shows that the first reply is DATA, not an option
      // acknowledgement.
      EXPECT_EQ(d->first.substr(0, 2), "\0\3"s);
      EXPECT_EQ(blockOf(d->first), i + 1);
      EXPECT_EQ(d->first.size() - 4, c.blocks[i]) << c.file << " block " << i + 1;
      cl.sendTo(ack(static_cast<std::uint16_t>(i + 1)), d->second);
    }
  }
}

TEST_F(TFTPNetwork, SilentClientTimesOut) {
  start(150ms, 3);
  RawClient c(net_->client());
  c.sendTo(rrq("exact1024"), 69);
  const auto t0 = std::chrono::steady_clock::now();
  int copies = 0;
  // The wait is longer than the server's 150 ms, so the loop ends only after the resends have
  // stopped.
  while (auto d = c.receive(600ms)) {
    EXPECT_EQ(blockOf(d->first), 1);
    ++copies;
  }
  // The first send counts among the three, and each is followed by a wait of 150 ms, hence at
  // least 450 ms in total.
  EXPECT_EQ(copies, 3);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 450ms);
  auto s = served(0);
  ASSERT_TRUE(s.err);
  EXPECT_EQ(s.err->Message(), msg::kTimedOut);
  // The size reported is that of the file, not of what was delivered.
  EXPECT_EQ(s.size, 1024);
}

TEST_F(TFTPNetwork, StrayAndDuplicateAcksAreIgnored) {
  start(300ms, 6);
  RawClient c(net_->client()), stranger(net_->client());
  c.sendTo(rrq("three-blocks"), 69);
  auto d1 = c.receive();
  ASSERT_TRUE(d1);
  const std::uint16_t tid = d1->second;
  // The right address but another port: ignored, so block 1 comes again after the time-out.
  stranger.sendTo(ack(1), tid);
  auto again = c.receive();
  ASSERT_TRUE(again);
  EXPECT_EQ(blockOf(again->first), 1);
  c.sendTo(ack(1), tid);
  auto d2 = c.receive();
  ASSERT_TRUE(d2);
  EXPECT_EQ(blockOf(d2->first), 2);
  // A duplicate ACK of block 1 does not trigger an early resend of block 2.
  c.sendTo(ack(1), tid);
  // 100 ms is less than the 300 ms time-out, so a packet here could only be an answer to the
  // duplicate.
  EXPECT_FALSE(c.receive(100ms));
  auto resent = c.receive();
  ASSERT_TRUE(resent);
  EXPECT_EQ(blockOf(resent->first), 2);
  c.sendTo(ack(2), tid);
  auto d3 = c.receive();
  ASSERT_TRUE(d3);
  // The four header bytes plus the 76 left after two blocks of 512.
  EXPECT_EQ(d3->first.size(), 4u + 1100 - 1024);
  c.sendTo(ack(3), tid);
  EXPECT_FALSE(served(0).err);
}

TEST_F(TFTPNetwork, ClientErrorAbortsTheTransfer) {
  start();
  RawClient c(net_->client());
  c.sendTo(rrq("loader"), 69);
  auto d = c.receive();
  ASSERT_TRUE(d);
  c.sendTo("\0\5\0\0disk full\0"s, d->second);
  auto s = served(0);
  ASSERT_TRUE(s.err);
  // The report carries the server's own message, not the text the client sent.
  EXPECT_EQ(s.err->Message(), msg::kClientAborted);
}

TEST_F(TFTPNetwork, BadRequestsGetErrorsAndNoReport) {
  start();
  struct Case {
    std::string request;
    std::string reply;  // empty: none
  };
  const Case cases[] = {
      {"\0\1file\0"s, "\0\5\0\4malformed request\0"s},
      {"\0\4\0\1"s, "\0\5\0\4illegal operation\0"s},
      {"\0\2file\0octet\0"s, "\0\5\0\2this server is read-only\0"s},
      {"\0\1f"s, ""},  // three bytes: not even an error
  };
  for (const auto& c : cases) {
    RawClient cl(net_->client());
    cl.sendTo(c.request, 69);
    auto r = cl.receive(c.reply.empty() ? 300ms : 2000ms);
    if (c.reply.empty()) {
      EXPECT_FALSE(r);
    } else {
      ASSERT_TRUE(r);
      EXPECT_EQ(r->first, c.reply);
      // Even an error reply leaves from a port other than 69.
      EXPECT_NE(r->second, 69);
    }
  }
  // These requests fail before name resolution, so OnServe has nothing to report.
  EXPECT_EQ(servedCount(), 0u);
}

TEST_F(TFTPNetwork, BlockNumbersWrapAround) {
  start();
  // 8-byte blocks: 65,540 full blocks and a short one, so the counter passes 65535 -> 0.
  const std::string big = randomBytes(65540 * 8 + 3, 5);
  WriteText(root_ + "/wrap", big);
  RawClient c(net_->client());
  c.sendTo(rrq("wrap", "blksize\0008\0"s), 69);
  auto oack = c.receive();
  ASSERT_TRUE(oack);
  std::uint16_t tid = oack->second;
  c.sendTo(ack(0), tid);
  std::string got;
  // Sixteen bits wide like the number in the packet, so the increment after 65535 gives 0 just as
  // the server's counter does.
  std::uint16_t expect = 1;
  for (;;) {
    auto d = c.receive();
    ASSERT_TRUE(d) << "after " << got.size() << " bytes";
    ASSERT_EQ(blockOf(d->first), expect);
    got += d->first.substr(4);
    c.sendTo(ack(expect), tid);
    // A full packet is 4 + 8 bytes. The last has 3 bytes of content, 7 in total, and ends the
    // loop.
    if (d->first.size() < 12) break;
    ++expect;
  }
  // 65541 blocks leave the counter at 5, which shows that it wrapped exactly once.
  EXPECT_EQ(expect, static_cast<std::uint16_t>(65541));
  EXPECT_TRUE(got == big);
  EXPECT_FALSE(served(0).err);
}

TEST_F(TFTPNetwork, SpecialFilesAreRefusedWithoutStalling) {
  start();
  // Opening a FIFO for reading normally blocks until a writer comes, and here none does, so a
  // prompt reply shows the server does not wait on it.
  ASSERT_EQ(::mkfifo((root_ + "/fifo").c_str(), 0644), 0);
  std::filesystem::create_directory(root_ + "/folder");
  RawClient c(net_->client());
  c.sendTo(rrq("fifo"), 69);
  auto r = c.receive();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first, "\0\5\0\1file not found\0"s);
  // The client is told only that the file was not found; the real reason goes to the report.
  EXPECT_NE(served(0).err->Message().find(msg::kNotRegular), std::string::npos);
  c.sendTo(rrq("folder"), 69);
  ASSERT_TRUE(c.receive());
  ASSERT_TRUE(served(1).err);
  // The server still serves.
  c.sendTo(rrq("empty"), 69);
  auto d = c.receive();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->first, "\0\3\0\1"s);
}

TEST_F(TFTPNetwork, OpenTransfersAreCapped) {
  // Set before start(). The three requests below come from one socket, so each request opens a
  // transfer of its own even from the same client port.
  server_.MaxTransfers = 3;
  start(10s);  // no resends from the open transfers while the test looks at the replies
  RawClient c(net_->client());
  std::vector<std::uint16_t> tids;
  for (int i = 0; i < 3; ++i) {
    c.sendTo(rrq("loader"), 69);
    auto d = c.receive();
    ASSERT_TRUE(d);
    tids.push_back(d->second);
  }
  c.sendTo(rrq("loader"), 69);
  EXPECT_FALSE(c.receive(300ms)) << "a fourth transfer was opened";
  // Once one ends, a new request is served again.
  c.sendTo("\0\5\0\0stop\0"s, tids[0]);
  ASSERT_TRUE(served(0).err);
  c.sendTo(rrq("empty"), 69);
  auto d = c.receive();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->first, "\0\3\0\1"s);
}

TEST_F(TFTPNetwork, StopCancelsRunningTransfers) {
  start();
  RawClient c(net_->client());
  c.sendTo(rrq("loader"), 69);
  // The block is left unacknowledged so that the transfer is still running when the stop comes.
  ASSERT_TRUE(c.receive());
  const auto t0 = std::chrono::steady_clock::now();
  // The test joins the listener itself to time it, and TearDown then finds nothing to do.
  listener_.request_stop();
  listener_.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_TRUE(result_);
  auto s = served(0);
  ASSERT_TRUE(s.err);
  EXPECT_EQ(s.err->Message(), msg::kCancelled);
}

TEST_F(TFTPNetwork, ListenFailuresKeepTheErrno) {
  Status st;
  int fd = -1;
  // A plain socket takes the port first, in the same namespace and without address reuse, so
  // Serve's own bind has to fail. Its empty stop token can never ask for a stop; Serve must return
  // by itself for the join to finish.
  NetnsPair::ThreadIn(net_->server(), [&](std::stop_token) {
    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(6969);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    st = server_.Serve({}, ":6969");
  }).join();
  ::close(fd);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().SysErrno(), EADDRINUSE);
  // Only the start is compared, because the system's error text follows it.
  EXPECT_EQ(st.error().Message().rfind("TFTP :6969: bind: ", 0), 0u) << st.error().Message();

  // No colon, a host that is not an address, a port above 65535, and no port at all.
  for (const char* bad : {"69", "nohost:69", "1.2.3.4:70000", ":"}) {
    auto r = server_.Serve({}, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().Message(), fmt::format("TFTP {}: {}", bad, msg::kBadListenAddress));
  }
}

}  // namespace
}  // namespace olvenk::tftp
