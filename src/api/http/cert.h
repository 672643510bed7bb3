// The server's self-signed certificate: loaded from the data folder, made anew when missing,
// unreadable or near its end.
#pragma once

#include <string>
#include <vector>

#include "api/http/tls_config.h"
#include "base/error.h"
#include "base/time.h"

namespace olvenk::http {

struct CertFiles {
  std::string dir;   // the "tls" folder
  std::string cert;  // "server.crt"
  std::string key;   // "server.key"
};
// Where the certificate lives under dataDir.
CertFiles CertPaths(const std::string& dataDir);

// Loads "tls/server.crt" and "tls/server.key" under dataDir and uses them when they parse,
// belong together and the certificate's end lies more than 30 days after now. Otherwise makes
// a new pair: an ECDSA P-256 key; a self-signed certificate with the serial number now in
// nanoseconds since 1970, subject CN "OLVENK <hostName>" and O "OLVENK", valid from one hour
// before now to five calendar years after now, key usage digital signature (critical), extended
// key usage server authentication, DNS names "localhost" and hostName (left out when empty),
// and IP addresses localIPs (entries that are not IP addresses are skipped) then 127.0.0.1.
// Writes the folder (0700), the certificate (PEM "CERTIFICATE", 0644) and the key (PEM "EC
// PRIVATE KEY", 0600), and returns the pair as read back from disk. A failure to make, sign,
// write or read back is returned; no partial pair is used.
Result<TLSConfig> LoadOrCreateCert(const std::string& dataDir, const std::string& hostName,
                                   const std::vector<std::string>& localIPs, Time now);

}  // namespace olvenk::http
