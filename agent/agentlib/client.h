// Client: the agents' side of the agent API (JSON requests with the bearer token), the API error
// with its status, retries with growing pauses, and verified, resumable downloads.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "winsys/http.h"
#include "winsys/winsys.h"

namespace olvenk::agentlib {

// A refusal by the server: an Error whose text is the server's message (or the reply's status
// line when it gave none), tagged so that APIStatus finds the HTTP status again, through wraps.
Error APIError(int status, std::string message);
// The HTTP status of an APIError, or none for any other error.
std::optional<int> APIStatus(const Error& e);

class Client {
 public:
  // server: the base address; trailing "/" are removed. token: empty before check-in.
  Client(winsys::System& sys, winsys::HttpTransport& http, std::string_view server, std::string token = "");

  const std::string& Server() const { return server_; }
  const std::string& Token() const { return token_; }
  void SetToken(std::string token) { token_ = std::move(token); }
  winsys::System& Sys() { return sys_; }

  // A request to base address + path; body (when given) is sent as JSON. The whole reply is read.
  // Status 200-299 gives the body. Any other status gives an APIError with the "error" text of a
  // JSON body {"error": text}, or the status line when there is none; a transport fault is an
  // ordinary error.
  Result<std::string> Do(std::string_view method, std::string_view path, const std::string* body = nullptr);

  using Progress = std::function<void(std::int64_t have, std::int64_t total)>;
  // Downloads path into dest, resuming what dest already holds: up to 8 attempts with pauses of
  // k×k seconds after k failures. An attempt sends "Range: bytes=<held>-" when dest holds bytes;
  // 200 rewrites the file from the start, 206 (starting at the held bytes) appends, 416 deletes
  // the file and fails the attempt, 401 (the token no longer works) fails at once with an
  // APIError, any other status fails with "download %s: %s". The body is
  // written in 1 MiB blocks; progress is called at most every 2 seconds. A body shorter than size
  // (when size > 0) fails with "download incomplete: %d of %d bytes". After a complete transfer a
  // given sha256 is compared ignoring case; a mismatch deletes the file and fails at once with
  // "download of %s failed verification (hash mismatch)".
  Status Download(std::string_view path, const std::filesystem::path& dest, std::int64_t size, std::string_view sha256,
                  const Progress& progress = {});

 private:
  // One attempt; complete is set when the transfer ended with the whole file, refused when the
  // server refused the token.
  Status downloadOnce(std::string_view path, const std::filesystem::path& dest, std::int64_t size,
                      const Progress& progress, bool& complete, bool& refused);
  winsys::HttpRequest request(std::string_view method, std::string_view path) const;

  winsys::System& sys_;
  winsys::HttpTransport& http_;
  std::string server_;
  std::string token_;
};

// Runs op up to attempts times. Success ends at once; an APIError with a status of 400-499 other
// than 408 and 429 ends at once with that error (the server refused; asking again will not help).
// Any other failure sleeps the current delay (first, doubled after each pause while below 30 s)
// before the next attempt. After the last failed attempt its error is returned.
Status Retry(winsys::System& sys, int attempts, std::chrono::seconds first, const std::function<Status()>& op);

// The lower-case hexadecimal SHA-256 of a file.
Result<std::string> FileSHA256(const std::filesystem::path& path);

}  // namespace olvenk::agentlib
