// The TFTP client of the peer comparison (tftp_bench.sh): one client for every server.
//   tftp_client <server-ip> <source-ip> <file> <blksize> <windowsize> <transfers> <expected-size>
//               [<hold-ms> <flag-file>]
// runs the transfers side by side, transfer i from the address source-ip + i (as many booting
// machines would), and prints "<seconds> <bytes> <time-outs>" (the client's waits of a second
// for a packet that did not come: lost packets, or a server that stalled). A windowsize of 0 asks for
// none (lock-step, for servers without windows). With a hold, every transfer pauses after its
// first block until all have one, the flag file is created, and they wait hold-ms before going
// on (the script measures server memory meanwhile).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  const char* server;
  std::uint32_t source;  // first source address, host byte order
  std::string file;
  int blksize, windowsize;
  int holdMs = 0;
  const char* flag = nullptr;
};

std::string ack(std::uint16_t block) {
  return std::string("\0\4", 2) + static_cast<char>(block >> 8) + static_cast<char>(block & 0xff);
}

// One download: ACKs the last block of each window, and on a time-out the last block it got in
// order. Returns the bytes received, or -1.
std::atomic<int> timeoutsSeen = 0;

long long tftpGet(const Options& o, int index, std::barrier<>* hold) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in me{};
  me.sin_family = AF_INET;
  me.sin_addr.s_addr = htonl(o.source + static_cast<std::uint32_t>(index));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0) {
    std::perror("bind");
    ::close(fd);
    return -1;
  }
  timeval tv{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  int rcvbuf = 1 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  auto option = [](const char* name, int value) { return std::string(name) + '\0' + std::to_string(value) + '\0'; };
  std::string rrq = std::string("\0\1", 2) + o.file + '\0' + "octet" + '\0';
  if (o.blksize != 512) rrq += option("blksize", o.blksize);
  if (o.windowsize > 0) rrq += option("windowsize", o.windowsize);
  rrq += option("tsize", 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(69);
  ::inet_pton(AF_INET, o.server, &to.sin_addr);
  std::string last = rrq;
  auto sendLast = [&] { ::sendto(fd, last.data(), last.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to); };
  sendLast();
  std::vector<char> buf(65536);
  long long total = 0;
  int size = 512, window = 1, inWindow = 0, timeouts = 0;
  in_port_t tid = 0;
  std::uint16_t expect = 1;
  bool held = hold == nullptr;
  for (;;) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = ::recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) {
      ++timeoutsSeen;
      if (++timeouts > 10) break;
      if (tid != 0) last = ack(static_cast<std::uint16_t>(expect - 1));
      sendLast();
      continue;
    }
    // The first answer names the transfer's port; answers from any other port (a second
    // transfer started by a repeated request) are not ours to follow.
    if (n < 4 || (tid != 0 && from.sin_port != tid)) continue;
    tid = from.sin_port;
    to.sin_port = tid;
    timeouts = 0;
    int op = (static_cast<unsigned char>(buf[0]) << 8) | static_cast<unsigned char>(buf[1]);
    auto block =
        static_cast<std::uint16_t>((static_cast<unsigned char>(buf[2]) << 8) | static_cast<unsigned char>(buf[3]));
    if (op == 5) break;
    if (op == 6) {  // OACK
      for (std::size_t i = 2; i < static_cast<std::size_t>(n);) {
        std::string name(&buf[i]);
        i += name.size() + 1;
        std::string value(&buf[i]);
        i += value.size() + 1;
        if (name == "blksize") size = std::atoi(value.c_str());
        if (name == "windowsize") window = std::atoi(value.c_str());
      }
      last = ack(0);
      sendLast();
      continue;
    }
    if (op != 3 || block != expect) continue;  // out of order: the time-out ACKs what came in order
    if (!held) {
      hold->arrive_and_wait();
      if (index == 0) std::ofstream(o.flag) << "held\n";
      std::this_thread::sleep_for(std::chrono::milliseconds(o.holdMs));
      held = true;
    }
    total += n - 4;
    ++expect;
    const bool end = n - 4 < size;
    if (++inWindow == window || end) {
      inWindow = 0;
      last = ack(block);
      sendLast();
    }
    if (end) {
      ::close(fd);
      return total;
    }
  }
  ::close(fd);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  in_addr source{};
  if (argc < 8 || ::inet_pton(AF_INET, argv[2], &source) != 1) {
    std::fprintf(stderr,
                 "usage: tftp_client <server-ip> <source-ip> <file> <blksize> <windowsize> <transfers> <size>"
                 " [<hold-ms> <flag>]\n");
    return 2;
  }
  Options o{.server = argv[1],
            .source = ntohl(source.s_addr),
            .file = argv[3],
            .blksize = std::atoi(argv[4]),
            .windowsize = std::atoi(argv[5])};
  const int transfers = std::atoi(argv[6]);
  const long long want = std::atoll(argv[7]);
  if (argc >= 10) {
    o.holdMs = std::atoi(argv[8]);
    o.flag = argv[9];
  }
  std::barrier<> hold(transfers);
  std::atomic<long long> total = 0;
  std::atomic<int> bad = 0;
  auto t0 = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < transfers; ++i) {
    threads.emplace_back([&, i] {
      long long got = tftpGet(o, i, o.holdMs ? &hold : nullptr);
      if (got != want) {
        ++bad;
        std::fprintf(stderr, "%s %s blksize %d windowsize %d: got %lld bytes of %lld\n", o.server, o.file.c_str(),
                     o.blksize, o.windowsize, got, want);
      }
      total += std::max(got, 0LL);
    });
  }
  for (auto& t : threads) t.join();
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("%.6f %lld %d\n", secs, total.load(), timeoutsSeen.load());
  return bad ? 1 : 0;
}
