// DHCPConfig: what the responder announces and, in full mode, hands out.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/ipv4.h"

namespace olvenk::dhcp {

struct DHCPConfig {
  // The address announced as server identifier, next server, TFTP server and HTTP host;
  // without one no request is answered.
  std::optional<IPv4> ServerIP;
  // Port of the HTTP server with the iPXE scripts; 0 and 80 mean the default port.
  int HTTPPort = 0;
  // "full" hands out addresses from the pool; any other value answers as a ProxyDHCP.
  std::string Mode;
  // Full mode: the pool (inclusive), and the network options (each omitted when absent).
  std::optional<IPv4> PoolStart, PoolEnd, Mask, Router;
  std::vector<IPv4> DNS;
  std::chrono::seconds Lease{0};  // 0 is announced as one hour
  // When not empty, a request from a known source address other than 0.0.0.0 is answered
  // only when the address lies in one of these networks.
  std::vector<IPv4Net> AllowedNets;
  // UEFI x64 PXE firmware (not iPXE) gets the Windows boot manager of the image the Secure Boot
  // policy names, with the BCD path in option 252, and is answered only when the policy wants it.
  bool SecureBootPath = false;
};

}  // namespace olvenk::dhcp
