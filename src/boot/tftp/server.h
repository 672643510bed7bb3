// TFTPServer: the read-only TFTP server (RFC 1350, options RFC 2347-2349) for PXE boot loaders.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "base/error.h"

namespace olvenk::udp {
struct Arrival;
}  // namespace olvenk::udp

namespace olvenk::tftp {

namespace detail {
struct ServeState;
}  // namespace detail

// Knows no folders: Resolve maps each requested name to a local file and OnServe hears the
// outcome. Each request is served from its own ephemeral socket; transfers run side by side on
// several threads and share nothing but the callbacks, which must be safe to call from several
// threads at once.
class TFTPServer {
 public:
  // The local path for a requested name. Its error goes to OnServe; the client sees
  // "file not found". Must not be empty.
  std::function<Result<std::string>(const std::string& name)> Resolve;
  // Told once per request that reached name resolution: the client as "host:port", the
  // requested name, the file size (0 when the file was not opened), and the error (nullopt
  // when the whole file was acknowledged). May be empty.
  std::function<void(const std::string& client, const std::string& name, std::int64_t size,
                     const std::optional<Error>& err)>
      OnServe;
  // Wait for each acknowledgement; 0 means 3 seconds.
  std::chrono::milliseconds Timeout{0};
  // Sends of one packet before the transfer ends with "transfer timed out"; 0 means 6.
  int Retries = 0;
  // Transfers open at once; a request beyond them is dropped unanswered. 0 means 512. One
  // client address holds at most 8 of them; its further requests are dropped too.
  int MaxTransfers = 0;
  // Threads that run the transfers, started as transfers need them; 0 means 32.
  int MaxThreads = 0;

  // Listens on the IPv4 address "host:port" (":69" for every local address) and serves until
  // stop is requested (running transfers end with "transfer cancelled"; returns success) or
  // receiving fails (returns the error). A bind failure is "TFTP <address>: <cause>" and keeps
  // the cause's errno (EADDRINUSE, EACCES).
  Status Serve(std::stop_token stop, const std::string& listenAddr);

 private:
  void handle(detail::ServeState& st, const udp::Arrival& request);
  void report(const std::string& client, const std::string& name, std::int64_t size,
              const std::optional<Error>& err) const;
};

}  // namespace olvenk::tftp
