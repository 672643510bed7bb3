// The TFTP server on its own, for the peer comparison in netboot.sh.
//   netboot_server tftp <host:port> <root>   serves the files of root (names cannot leave it)
// Runs until SIGINT or SIGTERM.
#include <cstdio>
#include <stop_token>
#include <string>
#include <thread>

#include "boot/tftp/server.h"
#include "content/store.h"
#include "platform/signals.h"

using namespace olvenk;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: netboot_server tftp <host:port> <root>\n");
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
    if (!st) std::fprintf(stderr, "%s\n", st.error().Message().c_str());
    return st ? 0 : 1;
  }
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
