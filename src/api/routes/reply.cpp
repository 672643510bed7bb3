// Reply helpers.
#include "api/routes/reply.h"

#include <boost/json.hpp>

#include "store/db.h"

namespace olvenk::api {

bool notFoundOr(http::ResponseWriter& w, const Status& st) {
  if (st) return false;
  if (st.error().is(store::kNotFound)) {
    http::WriteErr(w, 404, "Not found");
  } else if (st.error().is(store::kDataFolderFull)) {
    // The store refused the change before applying it: its last flush found the volume full.
    http::WriteErr(w, 507, st.error().message());
  } else if (st.error().is(store::kCannotSave)) {
    http::WriteErr(w, 500, st.error().message());
  } else {
    http::WriteErr(w, 400, st.error().message());
  }
  return true;
}

std::optional<boost::json::value> readBody(http::Request& r, http::ResponseWriter& w) {
  auto v = http::ReadJSON(r);
  if (!v) {
    http::WriteErr(w, 400, v.error().message());
    return std::nullopt;
  }
  return std::move(*v);
}

std::string getString(const boost::json::value& v, std::string_view key) {
  if (!v.is_object()) return "";
  auto* m = v.get_object().if_contains(key);
  return m && m->is_string() ? std::string(m->get_string()) : std::string();
}

bool getBool(const boost::json::value& v, std::string_view key) {
  if (!v.is_object()) return false;
  auto* m = v.get_object().if_contains(key);
  return m && m->is_bool() && m->get_bool();
}

std::int64_t getInt(const boost::json::value& v, std::string_view key, std::int64_t def) {
  if (!v.is_object()) return def;
  auto* m = v.get_object().if_contains(key);
  if (!m) return def;
  if (m->is_int64()) return m->get_int64();
  if (m->is_uint64()) return static_cast<std::int64_t>(m->get_uint64());
  if (m->is_double()) return static_cast<std::int64_t>(m->get_double());
  return def;
}

}  // namespace olvenk::api
