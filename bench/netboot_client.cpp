// The TFTP client of the network-boot peer comparison (netboot.sh): one client for both servers.
//   netboot_client tftp <server-ip> <file> <blksize> <transfers> <expected-size> [<hold-ms> <flag-file>]
//     runs the transfers side by side and prints "<seconds> <bytes>"; with a hold, every
//     transfer pauses after its first block until all have one, the flag file is created, and
//     they wait hold-ms before going on (the script measures server memory meanwhile).
#include <arpa/inet.h>
#include <net/if.h>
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

int udpSocket(int timeoutMs) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

sockaddr_in addr(const char* ip, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

// One lock-step download; returns the bytes received, or -1.
long long tftpGet(const char* server, const std::string& file, int blksize, std::barrier<>* hold, int holdMs,
                  const char* flag, bool first) {
  int fd = udpSocket(1000);
  std::string rrq = std::string("\0\1", 2) + file + '\0' + "octet" + '\0';
  if (blksize != 512) rrq += "blksize" + std::string(1, '\0') + std::to_string(blksize) + '\0';
  rrq += std::string("tsize\0" "0\0", 8);
  sockaddr_in to = addr(server, 69);
  std::string last = rrq;
  auto sendLast = [&] { ::sendto(fd, last.data(), last.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to); };
  sendLast();
  std::vector<char> buf(65536);
  long long total = 0;
  int size = 512, timeouts = 0;
  in_port_t tid = 0;
  std::uint16_t expect = 1;
  bool held = hold == nullptr;
  for (;;) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = ::recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) {
      if (++timeouts > 10) break;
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
    std::uint16_t block = static_cast<std::uint16_t>((static_cast<unsigned char>(buf[2]) << 8) | static_cast<unsigned char>(buf[3]));
    if (op == 5) break;
    if (op == 6) {  // OACK
      for (std::size_t i = 2; i < static_cast<std::size_t>(n);) {
        std::string name(&buf[i]);
        i += name.size() + 1;
        std::string value(&buf[i]);
        i += value.size() + 1;
        if (name == "blksize") size = std::atoi(value.c_str());
      }
      last = std::string("\0\4\0\0", 4);
      sendLast();
      continue;
    }
    if (op != 3 || block != expect) continue;
    if (!held) {
      hold->arrive_and_wait();
      if (first) std::ofstream(flag) << "held\n";
      std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
      held = true;
    }
    total += n - 4;
    last = std::string("\0\4", 2) + static_cast<char>(block >> 8) + static_cast<char>(block & 0xff);
    sendLast();
    ++expect;
    if (n - 4 < size) {
      ::close(fd);
      return total;
    }
  }
  ::close(fd);
  return -1;
}

int tftpMain(int argc, char** argv) {
  if (argc < 7) return 2;
  const char* server = argv[2];
  std::string file = argv[3];
  int blksize = std::atoi(argv[4]), transfers = std::atoi(argv[5]);
  long long want = std::atoll(argv[6]);
  int holdMs = argc >= 9 ? std::atoi(argv[7]) : 0;
  const char* flag = argc >= 9 ? argv[8] : nullptr;
  std::barrier<> hold(transfers);
  std::atomic<long long> total = 0;
  std::atomic<int> bad = 0;
  auto t0 = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < transfers; ++i) {
    threads.emplace_back([&, i] {
      long long got = tftpGet(server, file, blksize, holdMs ? &hold : nullptr, holdMs, flag, i == 0);
      if (got != want) {
        ++bad;
        std::fprintf(stderr, "%s %s blksize %d: got %lld bytes of %lld\n", server, file.c_str(), blksize, got, want);
      }
      total += std::max(got, 0LL);
    });
  }
  for (auto& t : threads) t.join();
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("%.6f %lld\n", secs, total.load());
  return bad ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "tftp") return tftpMain(argc, argv);
  std::fprintf(stderr,
               "usage: netboot_client tftp <server-ip> <file> <blksize> <transfers> <size> [<hold-ms> <flag>]\n");
  return 2;
}
