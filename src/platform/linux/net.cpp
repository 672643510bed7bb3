// getifaddrs and gethostname.
#include "platform/net.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace olvenk::platform {

// Reports the IPv4 addresses of the network interfaces and the host's name, giving an empty result
// instead of an error when the system call fails.
std::vector<InterfaceAddr> InterfaceAddrs() {
  std::vector<InterfaceAddr> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    InterfaceAddr r;
    r.name = a->ifa_name ? a->ifa_name : "";
    r.ip = ntohl(reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
    r.mask = a->ifa_netmask ? ntohl(reinterpret_cast<sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr) : 0;
    r.up = (a->ifa_flags & IFF_UP) != 0;
    r.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
    out.push_back(r);
  }
  ::freeifaddrs(list);
  return out;
}

std::string HostName() {
  char buf[256] = {};
  // The last byte is withheld from the call and stays zero, so the name is terminated even if cut
  // short.
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

}  // namespace olvenk::platform
