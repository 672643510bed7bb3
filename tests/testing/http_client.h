// A small HTTP client for tests (libcurl): one request, the status, headers and body.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace olvenk::testing {

struct HttpReply {
  long status = 0;
  std::string body;
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string error;                                // transport failure
  std::string Header(const std::string& name) const;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;
  long timeoutMs = 30000;
};

HttpReply Http(const HttpRequest& r);
inline HttpReply Get(const std::string& url, std::vector<std::string> headers = {}) {
  return Http({"GET", url, std::move(headers), "", 30000});
}
// A POST with the dashboard's request header and a JSON body.
HttpReply PostJSON(const std::string& url, const std::string& json, std::vector<std::string> headers = {});
// A port that is free on loopback right now.
int FreePort();
// Picks a value out of a reply: the text after the first `from` up to the next `to` (to the end
// when there is none), or "" without `from`.
std::string Between(const std::string& s, const std::string& from, const std::string& to);

}  // namespace olvenk::testing
