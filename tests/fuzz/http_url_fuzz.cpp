// Request-target helpers on arbitrary text: decoding, query parsing, path cleaning, HTTP dates
// and the client and host predicates (all see raw client input).
#include <cstddef>
#include <cstdint>
#include <string>

#include "api/http/http_date.h"
#include "api/http/predicates.h"
#include "api/http/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string s(reinterpret_cast<const char*>(data), size);
  if (auto d = olvenk::http::PercentDecode(s)) {
    std::string c = olvenk::http::CleanPath(*d);
    // A clean path is its own clean form, starts with "/" and has no "." or ".." segment.
    if (olvenk::http::CleanPath(c) != c || c.empty() || c[0] != '/') __builtin_trap();
    if (c.find("/../") != std::string::npos || c.ends_with("/..") || c.find("//") != std::string::npos)
      __builtin_trap();
  }
  (void)olvenk::http::ParseQuery(s);
  if (auto t = olvenk::http::ParseHTTPDate(s)) {
    if (olvenk::http::ParseHTTPDate(olvenk::http::FormatHTTPDate(*t)) != t) __builtin_trap();
  }
  (void)olvenk::http::AllowedClient(s, {s});
  (void)olvenk::http::AllowedHost(s, "deploy01.corp", {s});
  (void)olvenk::http::SameOrigin(s, s);
  return 0;
}
