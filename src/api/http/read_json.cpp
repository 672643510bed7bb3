// JSON request bodies and value replies.
#include "api/http/read_json.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <fmt/core.h>

#include "api/http/json_reply.h"
#include "api/http/messages.h"
#include "base/strings.h"

namespace olvenk::http {

// Turns a request body into a JSON value, and a value into reply text. Reading goes through
// Request::ReadBody, so the limit is enforced before parsing starts. A failed read, a blank body
// and a syntax error share one message, each with its own cause.
Result<boost::json::value> ReadJSON(Request& r, std::uint64_t limit) {
  auto body = r.ReadBody(limit);
  if (!body) return Failf(msg::kInvalidJSON, body.error().Message());
  if (TrimSpace(*body).empty()) return Failf(msg::kInvalidJSON, msg::kEmptyBody);
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(*body, ec);
  if (ec) return Failf(msg::kInvalidJSON, ec.message());
  return v;
}

void WriteJSON(ResponseWriter& w, int status, const boost::json::value& v) {
  WriteJSON(w, status, boost::json::serialize(v));
}

}  // namespace olvenk::http
