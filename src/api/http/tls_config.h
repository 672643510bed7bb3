// TLSConfig: the certificate chain and private key of an HTTPS listener.
#pragma once

#include <string>

namespace olvenk::http {

// Both as PEM text.
struct TLSConfig {
  std::string certPEM;
  std::string keyPEM;
};

}  // namespace olvenk::http
