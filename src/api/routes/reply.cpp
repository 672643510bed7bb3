// Reply helpers.
#include "api/routes/reply.h"

#include <cmath>
#include <cstdint>

#include <boost/json.hpp>

#include "api/http/messages.h"

#include "store/db.h"

namespace olvenk::api {

// Turns errors into HTTP replies and JSON bodies into typed variables. ReadFields runs the whole
// path: ReadBody parses, DecodeFields checks for an object and hands a JSONFields to the caller's
// bind, and each operator() fills one variable. The first type error is kept in the JSONFields and
// reported once bind is done. Helpers that return a failure to a handler have already written the
// reply, so the handler must just return.
bool notFoundOr(http::ResponseWriter& w, const Status& st) {
  if (st) return false;
  if (st.error().Is(store::kNotFound)) {
    http::WriteErr(w, 404, "Not found");
  } else if (st.error().Is(store::kDataFolderFull)) {
    // The store refused the change before applying it: its last flush found the volume full.
    http::WriteErr(w, 507, st.error().Message());
  } else if (st.error().Is(store::kCannotSave)) {
    http::WriteErr(w, 500, st.error().Message());
  } else {
    http::WriteErr(w, 400, st.error().Message());
  }
  return true;
}

std::optional<boost::json::value> ReadBody(http::Request& r, http::ResponseWriter& w) {
  auto v = http::ReadJSON(r);
  if (!v) {
    http::WriteErr(w, 400, v.error().Message());
    return std::nullopt;
  }
  return std::move(*v);
}

namespace {

const char* kindOf(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return "null";
    case boost::json::kind::bool_: return "bool";
    case boost::json::kind::string: return "string";
    case boost::json::kind::array: return "array";
    case boost::json::kind::object: return "object";
    default: return "number";
  }
}

// A whole JSON number as an integer (1e3 and 7.0 count; 2.5 and numbers past int64 do not).
std::optional<std::int64_t> wholeNumber(const boost::json::value& v) {
  if (v.is_int64()) return v.get_int64();
  // An unsigned value counts only up to INT64_MAX; 9223372036854775808 falls through to nullopt.
  if (v.is_uint64() && v.get_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(v.get_uint64());
  // The limit lies just under 2^63 (about 9.223e18), which keeps the cast defined; infinity and
  // NaN fail the comparison.
  if (v.is_double() && std::trunc(v.get_double()) == v.get_double() && std::abs(v.get_double()) < 9.2e18) {
    return static_cast<std::int64_t>(v.get_double());
  }
  return std::nullopt;
}

}  // namespace

const boost::json::value* JSONFields::member(std::string_view key) const {
  // After the first error every lookup yields null, so later bindings neither write their
  // variables nor replace the message.
  if (!problem_.empty()) return nullptr;
  auto* v = obj_.if_contains(key);
  return v && !v->is_null() ? v : nullptr;
}

void JSONFields::refuse(std::string_view key, const boost::json::value& v, const char* want) {
  problem_ = fmt::format("cannot unmarshal {} into field {} of type {}", kindOf(v), key, want);
}

JSONFields& JSONFields::operator()(std::string_view key, std::string& out) {
  if (auto* v = member(key)) {
    if (v->is_string()) {
      out = std::string(v->get_string());
    } else {
      refuse(key, *v, "string");
    }
  }
  return *this;
}

JSONFields& JSONFields::operator()(std::string_view key, bool& out) {
  if (auto* v = member(key)) {
    if (v->is_bool()) {
      out = v->get_bool();
    } else {
      refuse(key, *v, "bool");
    }
  }
  return *this;
}

JSONFields& JSONFields::operator()(std::string_view key, std::int64_t& out) {
  // The optional stays empty for an absent, null or refused member, so out keeps the caller's
  // default.
  std::optional<std::int64_t> n;
  (*this)(key, n);
  if (n) out = *n;
  return *this;
}

JSONFields& JSONFields::operator()(std::string_view key, std::optional<std::int64_t>& out) {
  if (auto* v = member(key)) {
    if (auto n = wholeNumber(*v)) {
      out = n;
    } else {
      refuse(key, *v, "int");
    }
  }
  return *this;
}

JSONFields& JSONFields::operator()(std::string_view key, std::vector<std::string>& out) {
  auto* v = member(key);
  if (!v) return *this;
  if (!v->is_array()) {
    refuse(key, *v, "list");
    return *this;
  }
  // Collected aside so that a refused list changes nothing: ["a", 5] fails at 5 and out keeps its
  // old items, while [] does empty it.
  std::vector<std::string> items;
  for (const auto& e : v->get_array()) {
    if (!e.is_string()) {
      refuse(key, e, "string");
      return *this;
    }
    items.emplace_back(e.get_string());
  }
  out = std::move(items);
  return *this;
}

Status DecodeFields(const boost::json::value& body, const std::function<void(JSONFields&)>& bind) {
  static const boost::json::object kEmpty;
  if (!body.is_null() && !body.is_object()) {
    return Failf(http::msg::kInvalidJSON, fmt::format("cannot unmarshal {} into an object", kindOf(body)));
  }
  JSONFields f(body.is_object() ? body.get_object() : kEmpty);
  // Variables bound before the failing member are already written, so callers must not use them
  // after an error.
  bind(f);
  if (!f.Problem().empty()) return Failf(http::msg::kInvalidJSON, f.Problem());
  return {};
}

bool ReadFields(http::Request& r, http::ResponseWriter& w, const std::function<void(JSONFields&)>& bind) {
  auto body = ReadBody(r, w);
  if (!body) return false;
  if (auto st = DecodeFields(*body, bind); !st) {
    http::WriteErr(w, 400, st.error().Message());
    return false;
  }
  return true;
}

}  // namespace olvenk::api
