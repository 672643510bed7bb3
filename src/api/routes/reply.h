// Reply helpers shared by the route handlers.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "api/http/json_reply.h"
#include "api/http/read_json.h"
#include "api/http/request.h"
#include "api/http/response_writer.h"
#include "base/error.h"
#include "model/json.h"

namespace olvenk::api {

// A JSON reply from JSON text.
inline void ReplyJson(http::ResponseWriter& w, int status, std::string_view json) { http::WriteJSON(w, status, json); }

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
bool ReadRecord(http::Request& r, http::ResponseWriter& w, T& into) {
  auto v = http::ReadJSON(r);
  if (!v) {
    http::WriteErr(w, 400, v.error().Message());
    return false;
  }
  if (auto st = model::FromValue(*v, into); !st) {
    http::WriteErr(w, 400, "The request was not valid JSON: " + st.error().Message());
    return false;
  }
  return true;
}

// Reads a JSON body; nullopt (400 written) on failure.
std::optional<boost::json::value> ReadBody(http::Request& r, http::ResponseWriter& w);

// The members of a JSON object body bound to plain variables, strict about types as record
// bodies are: a member present with another JSON type than its variable's (a text for a
// number, a number for a flag, a list holding a non-text) is an error; null and absent members
// leave their variable as it was; members not named are ignored. Numbers must be whole.
class JSONFields {
 public:
  explicit JSONFields(const boost::json::object& obj) : obj_(obj) {}
  JSONFields& operator()(std::string_view key, std::string& out);
  JSONFields& operator()(std::string_view key, bool& out);
  JSONFields& operator()(std::string_view key, std::int64_t& out);
  JSONFields& operator()(std::string_view key, std::optional<std::int64_t>& out);
  JSONFields& operator()(std::string_view key, std::vector<std::string>& out);
  // The first type error: "cannot unmarshal <kind> into field <key> of type <type>"; empty
  // when every member fit.
  const std::string& Problem() const { return problem_; }

 private:
  const boost::json::value* member(std::string_view key) const;
  void refuse(std::string_view key, const boost::json::value& v, const char* want);
  const boost::json::object& obj_;
  std::string problem_;
};

// Binds the members of a parsed body through bind; a body that is not an object (null counts
// as an empty one) or a member of the wrong type fails with "The request was not valid JSON:
// <problem>".
Status DecodeFields(const boost::json::value& body, const std::function<void(JSONFields&)>& bind);
// Reads the request's JSON body and binds its members; false (400 written) when the body is
// not valid JSON or decodeFields refuses it. Every handler that reads members of a body this
// way answers a member of the wrong type alike.
bool ReadFields(http::Request& r, http::ResponseWriter& w, const std::function<void(JSONFields&)>& bind);

// A JSON array of records' JSON texts.
template <class T, class Fn>
std::string JsonArray(const std::vector<T>& items, Fn&& toJSON) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out.push_back(',');
    out += toJSON(items[i]);
  }
  out.push_back(']');
  return out;
}

}  // namespace olvenk::api
