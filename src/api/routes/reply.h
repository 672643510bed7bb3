// Reply helpers shared by the route handlers.
#pragma once

#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "api/http/json_reply.h"
#include "api/http/read_json.h"
#include "api/http/request.h"
#include "api/http/response_writer.h"
#include "base/error.h"
#include "model/json.h"

namespace olvenk::api {

// A JSON reply from JSON text.
inline void replyJSON(http::ResponseWriter& w, int status, std::string_view json) { http::WriteJSON(w, status, json); }

// False when err is empty. The store's not-found error (also wrapped) gives 404 "Not found", its
// refusal of a change it cannot save 507 (a full data folder) or 500, any other error 400 with
// its text; all return true so the handler stops.
bool notFoundOr(http::ResponseWriter& w, const Status& st);
template <class T>
bool notFoundOr(http::ResponseWriter& w, const Result<T>& r) {
  if (r) return false;
  return notFoundOr(w, Status(std::unexpected(r.error())));
}

// Reads a JSON body into a record; false (400 written) on failure.
template <class T>
bool readRecord(http::Request& r, http::ResponseWriter& w, T& into) {
  auto v = http::ReadJSON(r);
  if (!v) {
    http::WriteErr(w, 400, v.error().message());
    return false;
  }
  if (auto st = model::FromValue(*v, into); !st) {
    http::WriteErr(w, 400, "The request was not valid JSON: " + st.error().message());
    return false;
  }
  return true;
}

// Reads a JSON body; nullopt (400 written) on failure.
std::optional<boost::json::value> readBody(http::Request& r, http::ResponseWriter& w);

// A member of a JSON object as text/bool/int; defaults when absent or of another type.
std::string getString(const boost::json::value& v, std::string_view key);
bool getBool(const boost::json::value& v, std::string_view key);
std::int64_t getInt(const boost::json::value& v, std::string_view key, std::int64_t def = 0);

// A JSON array of records' JSON texts.
template <class T, class Fn>
std::string jsonArray(const std::vector<T>& items, Fn&& toJSON) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out.push_back(',');
    out += toJSON(items[i]);
  }
  out.push_back(']');
  return out;
}

}  // namespace olvenk::api
