// The network-boot servers on their own, for the peer comparison in netboot.sh.
//   netboot_server tftp <host:port> <root>   serves the files of root (names cannot leave it)
//   netboot_server dhcp <server-ip>          ProxyDHCP on ports 67 and 4011
// Runs until SIGINT or SIGTERM.
#include <cstdio>
#include <stop_token>
#include <string>
#include <thread>

#include "boot/dhcp/server.h"
#include "boot/tftp/server.h"
#include "content/store.h"
#include "platform/signals.h"

using namespace olvenk;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: netboot_server tftp <host:port> <root> | dhcp <server-ip>\n");
    return 2;
  }
  const std::string mode = argv[1];
  std::stop_source stop;
  platform::OnStopSignal([&] { stop.request_stop(); });

  if (mode == "tftp" && argc >= 4) {
    const std::string root = argv[3];
    tftp::TFTPServer server;
    server.Resolve = [&](const std::string& name) { return content::Within(root, name); };
    auto st = server.Serve(stop.get_token(), argv[2]);
    if (!st) std::fprintf(stderr, "%s\n", st.error().message().c_str());
    return st ? 0 : 1;
  }
  if (mode == "dhcp") {
    dhcp::DHCPServer server;
    server.SetConfig({.ServerIP = IPv4::Parse(argv[2]), .HTTPPort = 8080, .Mode = "proxy"});
    Status pxe;
    std::jthread bootPort([&] { pxe = server.Serve(stop.get_token(), 4011); });
    auto st = server.Serve(stop.get_token(), 67);
    bootPort.join();
    if (!st) std::fprintf(stderr, "%s\n", st.error().message().c_str());
    return st && pxe ? 0 : 1;
  }
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
