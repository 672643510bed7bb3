// Request: one HTTP request as a handler sees it, with its body as a stream.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/http/headers.h"
#include "base/error.h"
#include "base/io.h"

namespace olvenk::http {

// The tag of the errors a request body's reader gives when the client is at fault: the body is
// malformed (a broken chunk or multipart form) or ends before its announced end, or the client
// went away. Routes answer them with 400, never as a failure of the server.
extern const ErrorTag ErrRequestBody;

class Request {
 public:
  // The frame builds requests from the wire; tests and tools may build one by hand. target is
  // the request target as received ("/a%20b?x=1"); body may be null (an empty body).
  Request(std::string method, std::string target, Headers headers, std::string remoteAddr, bool tls,
          std::unique_ptr<Reader> body = nullptr, int version = 11);
  ~Request();
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  const std::string& Method() const { return method_; }
  // The request target exactly as received: path and query.
  const std::string& Target() const { return target_; }
  // The path as received, still escaped.
  const std::string& RawPath() const { return rawPath_; }
  // The decoded path ("%20" is a space). The server answers targets that do not decode with 400
  // and redirects paths that are not clean (".", "..", "//") before any handler runs, so a
  // handler always sees a clean path. Empty only for a hand-made request whose path does not decode.
  const std::string& Path() const { return path_; }
  // The query text after "?", still escaped.
  const std::string& RawQuery() const { return rawQuery_; }
  // The first value of a query parameter, decoded; empty when absent.
  std::string Query(std::string_view name) const;
  std::vector<std::string> QueryValues(std::string_view name) const;
  bool HasQuery(std::string_view name) const;

  const Headers& Header() const { return headers_; }
  // Shorthand for Header().Get(name).
  std::string HeaderValue(std::string_view name) const { return headers_.Get(name); }
  // The value of a cookie from the Cookie headers (quotes around the value removed); nullopt
  // when the request does not carry it.
  std::optional<std::string> Cookie(std::string_view name) const;
  // The Host header (as sent, port included); empty when absent.
  std::string Host() const { return headers_.Get("Host"); }
  // The client's address as "ip:port", an IPv6 address in brackets ("[fe80::1]:5000"); IPv4
  // clients of a dual-stack listener show as IPv4.
  const std::string& RemoteAddr() const { return remoteAddr_; }
  // True when the request came over TLS.
  bool TLS() const { return tls_; }
  // 10 for HTTP/1.0, 11 for HTTP/1.1.
  int Version() const { return version_; }
  // The Content-Length the client announced; nullopt for chunked or absent bodies.
  std::optional<std::uint64_t> ContentLength() const;

  // A value the router took from the path ("{id}" gives PathValue("id")); empty when the
  // pattern has no such name.
  std::string PathValue(std::string_view name) const;
  void SetPathValue(std::string name, std::string value);

  // The body as a stream: reads block the handler's thread until the client sends; a client
  // that goes away gives an ErrRequestBody error. Read it once; it ends (0) after the last byte.
  Reader& Body();
  // The whole body when it has at most limit bytes; fails with "request body too large" when
  // it has more (announced or sent), or with the read error.
  Result<std::string> ReadBody(std::uint64_t limit);

 private:
  std::string method_, target_, rawPath_, path_, rawQuery_;
  Headers headers_;
  std::string remoteAddr_;
  bool tls_ = false;
  int version_ = 11;
  std::unique_ptr<Reader> body_;
  std::vector<std::pair<std::string, std::string>> pathValues_;
  mutable std::optional<std::vector<std::pair<std::string, std::string>>> query_;
  const std::vector<std::pair<std::string, std::string>>& query() const;
};

}  // namespace olvenk::http
