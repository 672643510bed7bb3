// The responder on real sockets answering real DHCP clients (udhcpc, a scapy PXE client).
// Server and clients live in network namespaces joined by veth pairs.
#include <sys/socket.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

#include "boot/dhcp/netns_pair.h"
#include "boot/dhcp/server.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace olvenk::dhcp {
namespace {

using olvenk::testing::NetnsPair;
using Reply = std::map<std::string, std::string>;

// Each test gets its own server, but the namespaces are shared by the suite. Serve runs on two
// listener threads, one per port, and these write events_ and results_ under mu_.
class DHCPNetwork : public ::testing::Test {
 protected:
  // GoogleTest makes a new fixture object for each test, so the pair is kept in a static member to
  // be built just once.
  static void SetUpTestSuite() { net_ = new NetnsPair("dhcp", /*secondBench=*/true); }
  static void TearDownTestSuite() {
    delete net_;
    net_ = nullptr;
  }

  void SetUp() override {
    // A fatal failure here skips the test body, so nothing runs against namespaces that could not
    // be set up.
    ASSERT_TRUE(net_->error().empty()) << net_->error();
    // Set before start() creates the listeners, since the callback runs on their threads.
    server_.OnEvent = [this](const Event& e) {
      std::lock_guard lk(mu_);
      events_.push_back(e);
    };
  }

  void TearDown() override {
    const auto started = std::chrono::steady_clock::now();
    // The two-second limit covers both listeners, because the threads are joined one after the
    // other.
    listeners_.clear();  // requests stop and joins
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << "Serve did not stop promptly";
    // No lock is needed: the threads that write results_ have been joined. An orderly stop must
    // count as success, and the port in the message tells the two listeners apart.
    for (auto& [port, status] : results_) EXPECT_TRUE(status) << port << ": " << status.error().Message();
  }

  // The configuration goes in before either listener can receive a request. Returning only after
  // both ports are bound matters because a datagram sent earlier would simply be lost.
  void start(const DHCPConfig& cfg) {
    server_.SetConfig(cfg);
    for (int port : {67, 4011}) {
      listeners_.push_back(NetnsPair::ThreadIn(net_->server(), [this, port](std::stop_token stop) {
        auto st = server_.Serve(stop, port);
        std::lock_guard lk(mu_);
        results_.emplace(port, st);
      }));
      // A failed assertion leaves start() but not the test that called it, so the checks after it
      // still run.
      ASSERT_TRUE(NetnsPair::WaitForUDP(net_->server(), port)) << "port " << port << " never bound";
    }
  }

  // Runs the scapy client in the client namespace and returns its key=value lines.
  static Reply pxeClient(std::vector<std::string> args, bool secondBench = false) {
    std::vector<std::string> argv = {"/usr/bin/python3", olvenk::testing::TestData("boot/pxe_client.py"), "--iface",
                                     secondBench ? net_->client2If() : net_->clientIf()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = NetnsPair::RunIn(secondBench ? net_->client2() : net_->client(), argv);
    // A client that hears nothing still exits with 0 and prints reply=none. A nonzero status
    // therefore means that the script itself failed.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    Reply out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      // Splits at the first equals sign, since a value may contain more of them, as the script URL
      // with its ?mac= does.
      auto eq = line.find('=');
      if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
  }

  // Runs busybox udhcpc with a PXE vendor class and option 93 and returns the variables its
  // script saw when the lease was bound (empty when it got none).
  Reply udhcpc() {
    olvenk::testing::TempDir dir;
    const std::string script = dir / "script.sh", out = dir / "bound.env";
    // udhcpc calls the script for other events as well, for example when it first resets the
    // interface. Those must leave no file behind, yet still exit with 0.
    olvenk::testing::WriteText(script, "#!/bin/sh\n[ \"$1\" = bound ] && env > '" + out + "'\nexit 0\n");
    ::chmod(script.c_str(), 0755);
    // Two tries of one second each, with -n to give up and -q to quit once bound, so the run ends
    // whether or not the server answers. Option 0x5d is 93, and its two zero bytes announce a BIOS
    // client.
    auto r = net_->RunInClient({"udhcpc", "-i", net_->clientIf(), "-f", "-q", "-n", "-t", "2", "-T", "1", "-s", script,
                                "-V", "PXEClient:Arch:00000:UNDI:002001", "-x", "0x5d:0000"});
    Reply env;
    std::istringstream lines(olvenk::testing::ReadText(out));
    for (std::string line; std::getline(lines, line);) {
      auto eq = line.find('=');
      if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
    }
    EXPECT_FALSE(env.empty()) << "udhcpc: " << r.out << r.err;
    return env;
  }

  // Returns a copy made under the lock, because the listeners may still be adding events while the
  // test looks at them.
  std::vector<Event> events() {
    std::lock_guard lk(mu_);
    return events_;
  }

  static inline NetnsPair* net_ = nullptr;
  DHCPServer server_;
  std::mutex mu_;
  std::vector<Event> events_;
  std::map<int, Status> results_;
  // Declared last so that it is destroyed first: the threads are joined before the server, the
  // mutex and the containers they use go away.
  std::vector<std::jthread> listeners_;
};

const DHCPConfig kProxy{.ServerIP = IPv4::Parse(NetnsPair::kServerIP), .HTTPPort = 8080, .Mode = "proxy"};

TEST_F(DHCPNetwork, ProxyAnswersUdhcpcWithTheBootFile) {
  start(kProxy);
  auto env = udhcpc();
  EXPECT_EQ(env["boot_file"], "undionly.kpxe");
  EXPECT_EQ(env["siaddr"], NetnsPair::kServerIP);
  EXPECT_EQ(env["serverid"], NetnsPair::kServerIP);
  EXPECT_EQ(env["sname"], NetnsPair::kServerIP);
  EXPECT_EQ(env["ip"], "0.0.0.0");  // a proxy hands out no address
  auto ev = events();
  ASSERT_GE(ev.size(), 2u);  // the DISCOVER and the REQUEST
  EXPECT_EQ(ev[0].Kind, "proxy");
  EXPECT_EQ(ev[0].Arch, "bios");
  // The interface's MAC is not fixed by the test, so just the length is checked: six pairs of
  // digits and five colons make 17.
  EXPECT_EQ(ev[0].MAC.size(), 17u);
}

TEST_F(DHCPNetwork, FullModeLeasesToUdhcpc) {
  DHCPConfig cfg = kProxy;
  cfg.Mode = "full";
  cfg.PoolStart = IPv4::Parse("192.0.2.100");
  cfg.PoolEnd = IPv4::Parse("192.0.2.199");
  cfg.Mask = IPv4::Parse("255.255.255.0");
  cfg.Router = IPv4::Parse("192.0.2.254");
  cfg.DNS = {*IPv4::Parse("192.0.2.53")};
  cfg.Lease = std::chrono::minutes(30);
  start(cfg);
  auto env = udhcpc();
  // The server's own address lies outside this pool, so the first lease is the first address in
  // it.
  EXPECT_EQ(env["ip"], "192.0.2.100");
  EXPECT_EQ(env["subnet"], "255.255.255.0");
  EXPECT_EQ(env["router"], "192.0.2.254");
  EXPECT_EQ(env["dns"], "192.0.2.53");
  EXPECT_EQ(env["lease"], "1800");
  EXPECT_EQ(env["boot_file"], "undionly.kpxe");
  EXPECT_EQ(events().front().Kind, "full");
}

// Checks the encoded packet rather than the Packet object: lengths, padding, terminators and the
// addresses it travels between.
TEST_F(DHCPNetwork, BroadcastOfferAsSentOnTheWire) {
  start(kProxy);
  auto r = pxeClient({"--arch", "7"});
  ASSERT_EQ(r["reply"], "yes");
  EXPECT_EQ(r["to"], "255.255.255.255:68");
  EXPECT_EQ(r["from"], std::string(NetnsPair::kServerIP) + ":67");
  // The options used here do not fill 300 bytes, so the rest is padded with zeros.
  EXPECT_EQ(r["len"], "300");
  EXPECT_EQ(r["padding_zero"], "True");
  EXPECT_EQ(r["cookie"], "63825363");
  EXPECT_EQ(r["op"], "2");
  // 32768 is 0x8000, the broadcast flag. The client has no address yet, which is why the reply
  // goes to 255.255.255.255.
  EXPECT_EQ(r["flags"], "32768");
  EXPECT_EQ(r["yiaddr"], "0.0.0.0");
  EXPECT_EQ(r["siaddr"], NetnsPair::kServerIP);
  EXPECT_EQ(r["sname"], NetnsPair::kServerIP);
  EXPECT_EQ(r["file"], "ipxe.efi");
  EXPECT_EQ(r["sname_terminated"], "True");
  EXPECT_EQ(r["file_terminated"], "True");
  EXPECT_EQ(r["order"], "53,54,60,43,66,67");
  EXPECT_EQ(r["opt53"], "02");
  EXPECT_EQ(r["opt54"], "c0000201");
  EXPECT_EQ(r["opt60"], "505845436c69656e74");  // PXEClient
  EXPECT_EQ(r["opt43"], "060108ff");
  EXPECT_EQ(r["opt66"], "3139322e302e322e31");  // 192.0.2.1
  EXPECT_EQ(r["opt67"], "697078652e656669");    // ipxe.efi
}

TEST_F(DHCPNetwork, EachBenchNetworkIsAnsweredThroughItsOwnInterface) {
  start(kProxy);
  // The second bench hangs off another interface of the server: the broadcast reply must leave
  // there, from that interface's address, whatever the routing table says about broadcasts.
  auto r = pxeClient({"--arch", "7"}, /*secondBench=*/true);
  ASSERT_EQ(r["reply"], "yes");
  EXPECT_EQ(r["to"], "255.255.255.255:68");
  EXPECT_EQ(r["from"], std::string(NetnsPair::kServerIP2) + ":67");
  EXPECT_EQ(r["file"], "ipxe.efi");
}

TEST_F(DHCPNetwork, IPXEClientGetsTheScriptURL) {
  start(kProxy);
  auto r = pxeClient({"--user-class", "iPXE", "--uuid"});
  ASSERT_EQ(r["reply"], "yes");
  // rfind with position 0 tests for a prefix. The MAC that follows depends on the interface.
  EXPECT_EQ(r["file"].rfind("http://192.0.2.1:8080/boot/ipxe/start?mac=", 0), 0u) << r["file"];
  EXPECT_EQ(r["sname"], "");
  EXPECT_EQ(r["order"], "53,54,60,97,43,67");
  // Seventeen bytes: the type byte 00, then the sixteen bytes 00 to 0f.
  EXPECT_EQ(r["opt97"], "00000102030405060708090a0b0c0d0e0f");
  // More options than fit in 300 bytes: no padding after the end option.
  EXPECT_GT(std::stoi(r["len"]), 300);
}

// The client asks from port 4011 and waits there, so the reply has to go back to the source
// address and port rather than be broadcast to port 68.
TEST_F(DHCPNetwork, BootServerPortAnswersUnicastToTheSource) {
  start(kProxy);
  auto r = pxeClient({"--how", "unicast", "--server", NetnsPair::kServerIP, "--port", "4011", "--src-port", "4011",
                      "--type", "request", "--arch", "7"});
  ASSERT_EQ(r["reply"], "yes");
  EXPECT_EQ(r["from"], std::string(NetnsPair::kServerIP) + ":4011");
  EXPECT_EQ(r["opt53"], "05");
  EXPECT_EQ(r["file"], "ipxe.efi");
  // A DISCOVER has no business on the boot-server port.
  auto none = pxeClient({"--how", "unicast", "--server", NetnsPair::kServerIP, "--port", "4011", "--src-port", "4011",
                         "--type", "discover", "--timeout", "1"});
  // The client waits a full second before it reports none, so a reply that came late within that
  // time would still be noticed.
  EXPECT_EQ(none["reply"], "none");
}

TEST_F(DHCPNetwork, RelayedRequestIsAnsweredToTheRelay) {
  start(kProxy);
  // The client plays the relay: it gives its own address as giaddr and listens on 67, the port on
  // which relays expect replies, not the client port 68.
  auto r = pxeClient({"--how", "unicast", "--server", NetnsPair::kServerIP, "--port", "67", "--src-port", "67",
                      "--giaddr", NetnsPair::kClientIP});
  ASSERT_EQ(r["reply"], "yes");
  EXPECT_EQ(r["to"], ":67");
  EXPECT_EQ(r["giaddr"], NetnsPair::kClientIP);
  EXPECT_EQ(r["opt53"], "02");
}

TEST_F(DHCPNetwork, ARequestForAnotherServerIsLeftToIt) {
  start(kProxy);
  // The network's own DHCP server made the offer the client took: its ACK is the only answer.
  EXPECT_EQ(pxeClient({"--type", "request", "--server-id", "192.0.2.9", "--timeout", "1"})["reply"], "none");
  // Checked before the next request, which is answered and would add an event of its own.
  EXPECT_TRUE(events().empty());
  auto r = pxeClient({"--type", "request", "--server-id", NetnsPair::kServerIP});
  ASSERT_EQ(r["reply"], "yes");
  EXPECT_EQ(r["opt53"], "05");
}

// One client sends no vendor class and the other sends one that is not PXE. Both must go
// unanswered and unreported, or the responder would interfere with the network's normal DHCP.
TEST_F(DHCPNetwork, OrdinaryClientsAreLeftAlone) {
  start(kProxy);
  EXPECT_EQ(pxeClient({"--vendor", "none", "--timeout", "1.5"})["reply"], "none");
  EXPECT_EQ(pxeClient({"--vendor", "udhcp 1.35.0", "--timeout", "1"})["reply"], "none");
  EXPECT_TRUE(events().empty());
}

// Uses a port of its own and skips start(), so the bind by hand is the one thing in the way.
TEST_F(DHCPNetwork, PortInUseKeepsTheErrno) {
  std::atomic<int> err = 0;
  std::string message;
  // The blocking socket is opened on the same thread as Serve because a network namespace belongs
  // to a thread. Opened from the test's own thread it would sit in another namespace and not
  // collide.
  auto t = NetnsPair::ThreadIn(net_->server(), [&](std::stop_token) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(6767);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // An empty stop token can never ask for a stop, so this call returns because the bind fails.
    // If it succeeded, the join below would wait for good.
    auto st = server_.Serve({}, 6767);
    ::close(fd);
    ASSERT_FALSE(st);
    err = st.error().SysErrno();
    message = st.error().Message();
  });
  // The join makes both results complete and visible here. A failed assertion inside the thread
  // ends just the thread, leaving err at 0 for the check below to catch.
  t.join();
  EXPECT_EQ(err, EADDRINUSE);
  EXPECT_EQ(message.rfind("DHCP port 6767: bind: ", 0), 0u) << message;
}

}  // namespace
}  // namespace olvenk::dhcp
