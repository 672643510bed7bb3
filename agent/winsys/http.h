// HttpTransport: one HTTP request with the reply body streamed to the caller (WinHTTP on Windows).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace olvenk::winsys {

struct HttpRequest {
  std::string method = "GET";
  std::string url;                   // absolute: "http://host:port/path?query"
  std::vector<std::string> headers;  // "Name: value"
  std::string body;
};

struct HttpReply {
  int status = 0;
  std::string statusLine;    // "404 Not Found"
  std::string contentRange;  // the Content-Range header of a partial reply, else ""
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Sends the request (following redirects) and hands the reply's status to onReply, then the body
  // in pieces to onData; a failure of either callback ends the transfer with that error. Fails on
  // a transport fault (connection refused, reset, time-out) with its description; a body cut off
  // early fails as well.
  virtual Result<HttpReply> Do(const HttpRequest& request, const std::function<Status(const HttpReply&)>& onReply,
                               const std::function<Status(std::string_view)>& onData) = 0;
};

}  // namespace olvenk::winsys
