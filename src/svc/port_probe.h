// ProbePort: whether a listening socket can be opened on a port of all IPv4 interfaces.
#pragma once

#include <cstdint>

#include "base/error.h"

namespace olvenk::svc {

enum class Proto { kTcp, kUdp };

// Opens and at once closes a socket bound to 0.0.0.0:port (TCP also listens; the address may be
// reused as a server reuses it). The error is the system's ("bind tcp 0.0.0.0:80: address
// already in use", with errno), so a port another program holds reads "in use".
Status ProbePort(Proto proto, std::uint16_t port);

}  // namespace olvenk::svc
