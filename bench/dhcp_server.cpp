// The DHCP responder on its own, for the peer comparison in dhcp_bench.sh:
//   dhcp_server proxy <server-ip>                                 ProxyDHCP
//   dhcp_server full <server-ip> <first> <last> <mask> <leases>   full mode over a lease file
// Both answer on ports 67 and 4011 until SIGINT or SIGTERM.
#include <cstdio>
#include <stop_token>
#include <string>
#include <thread>

#include "boot/dhcp/server.h"
#include "platform/signals.h"

using namespace olvenk;

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (!((mode == "proxy" && argc == 3) || (mode == "full" && argc == 7))) {
    std::fprintf(stderr, "usage: dhcp_server proxy <server-ip> | full <server-ip> <first> <last> <mask> <leases>\n");
    return 2;
  }
  std::stop_source stop;
  platform::OnStopSignal([&] { stop.request_stop(); });
  dhcp::DHCPServer server;
  server.Logf = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
  dhcp::DHCPConfig cfg{.ServerIP = IPv4::Parse(argv[2]), .HTTPPort = 8080, .Mode = mode};
  if (mode == "full") {
    cfg.PoolStart = IPv4::Parse(argv[3]);
    cfg.PoolEnd = IPv4::Parse(argv[4]);
    cfg.Mask = IPv4::Parse(argv[5]);
    cfg.Lease = std::chrono::hours(2);
    server.KeepLeases(argv[6]);
  }
  server.SetConfig(cfg);
  Status pxe;
  std::jthread bootPort([&] { pxe = server.Serve(stop.get_token(), 4011); });
  auto st = server.Serve(stop.get_token(), 67);
  bootPort.join();
  if (!st) std::fprintf(stderr, "%s\n", st.error().Message().c_str());
  return st && pxe ? 0 : 1;
}
