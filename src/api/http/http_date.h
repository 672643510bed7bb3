// HTTP dates ("Mon, 02 Jan 2006 15:04:05 GMT"): Date, Last-Modified and the conditional headers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace olvenk::http {

// The IMF-fixdate form of a Unix time.
std::string FormatHTTPDate(std::int64_t unixSeconds);
// Reads the three forms clients send (IMF-fixdate, RFC 850, asctime); nullopt otherwise.
std::optional<std::int64_t> ParseHTTPDate(std::string_view text);

}  // namespace olvenk::http
