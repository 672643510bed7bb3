// The host facts the installer relies on: which ports are held and which folders are shared.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "base/strings.h"
#include "svc/host.h"
#include "svc/port_probe.h"
#include "testing/temp_dir.h"

using namespace olvenk;
using olvenk::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// A socket bound to a free loopback port; closed with the object.
struct Held {
  int fd = -1;
  std::uint16_t port = 0;
  // The address is zeroed, so the port asked for is 0 and the kernel picks a free one; getsockname
  // then tells which. A stream socket must also listen to count as held, as a server's would.
  explicit Held(int type) {
    fd = ::socket(AF_INET, type, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    if (type == SOCK_STREAM) ::listen(fd, 1);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
  }
  ~Held() { ::close(fd); }
};

}  // namespace

TEST(ProbePort, HeldPortsReadInUseFreeOnesOpen) {
  std::uint16_t freeTcp = 0, freeUdp = 0;
  {
    Held tcp(SOCK_STREAM);
    Held udp(SOCK_DGRAM);
    auto st = svc::ProbePort(svc::Proto::kTcp, tcp.port);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "bind tcp 0.0.0.0:" + std::to_string(tcp.port) + ": address already in use");
    st = svc::ProbePort(svc::Proto::kUdp, udp.port);
    ASSERT_FALSE(st);
    EXPECT_TRUE(Contains(ToLower(st.error().Message()), "in use"));
    freeTcp = tcp.port;
    freeUdp = udp.port;
  }
  // Both holders were closed with the block above. No connection was ever made, so nothing lingers
  // on the TCP port.
  EXPECT_TRUE(svc::ProbePort(svc::Proto::kTcp, freeTcp));
  EXPECT_TRUE(svc::ProbePort(svc::Proto::kUdp, freeUdp));
}

TEST(SharedFolder, SystemFoldersHomesAndStickyFoldersAreShared) {
  TempDir dir;
  fs::create_directories(dir / "own");
  fs::create_directories(dir / "sticky");
  fs::permissions(dir / "sticky", fs::perms(01777));
  struct Case {
    std::string path;
    bool shared;
  } cases[] = {
      {"/", true},
      {"/tmp", true},
      {"/var/lib/", true},
      {"/home", true},
      {"/root", true},
      {dir / "sticky", true},
      {dir / "own", false},
      {dir / "own/not-yet", false},
      {"/var/lib/olvenk/data", false},
  };
  // The folder itself is judged, not its parents: "/var/lib/" is shared while
  // "/var/lib/olvenk/data" is not. A trailing slash makes no difference, and a folder that does
  // not exist yet is not shared.
  for (const auto& c : cases) EXPECT_EQ(svc::SharedFolder(c.path), c.shared) << c.path;
}
