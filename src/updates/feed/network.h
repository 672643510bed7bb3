// Network: how outbound requests leave this machine — an optional proxy, and extra certificate
// authorities trusted beside the system's (a TLS-inspecting proxy's own CA, a lab mirror's).
#pragma once

#include <memory>
#include <string>

#include "base/error.h"

namespace olvenk::feed {

struct Network {
  // Proxy address for every request; empty: the standard proxy variables (https_proxy,
  // http_proxy, no_proxy) apply.
  std::string proxy;
  // PEM text of the extra certificate authorities; null: the system's store alone.
  std::shared_ptr<const std::string> extraCAs;
};

// Reads a PEM file of CA certificates for Network::extraCAs. Fails with "read %s: %w" or
// "%s holds no PEM certificate".
Result<std::shared_ptr<const std::string>> ReadCAFile(const std::string& path);

}  // namespace olvenk::feed
