// JSON request bodies through Boost.JSON (for the route handlers, which use Boost.JSON too).
#pragma once

#include <cstdint>

#include <boost/json/value.hpp>

#include "api/http/limits.h"
#include "api/http/request.h"
#include "api/http/response_writer.h"
#include "base/error.h"

namespace olvenk::http {

// Parses the body as one JSON value of at most limit bytes. Any failure (syntax, an empty
// body, more than limit bytes, a read error) is "The request was not valid JSON: <cause>".
Result<boost::json::value> ReadJSON(Request& r, std::uint64_t limit = limits::kMaxJSONBody);
// WriteJSON of a value (serialized compactly).
void WriteJSON(ResponseWriter& w, int status, const boost::json::value& v);

}  // namespace olvenk::http
