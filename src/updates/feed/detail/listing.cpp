// Decoding the contents API listing with Boost.JSON (kept inside this file).
#include "updates/feed/detail/listing.h"

#include <boost/json.hpp>

namespace olvenk::feed::detail {
namespace {

// A member that must be a string when present.
bool stringMember(const boost::json::object& o, const char* key, std::string_view& out) {
  auto* v = o.if_contains(key);
  // Absence or null leaves out untouched; the caller starts it empty, so such an entry is skipped
  // rather than failed.
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_string()) return false;
  out = v->get_string();
  return true;
}

}  // namespace

// The function-level try turns exceptions, such as a failed allocation, into an error result.
Result<std::vector<std::string>> VersionFolders(std::string_view json) try {
  boost::system::error_code ec;
  boost::json::value doc = boost::json::parse(json, ec);
  if (ec) return Fail(ec.message());
  if (!doc.is_array()) return Fail("listing is not an array");
  std::vector<std::string> out;
  for (const auto& entry : doc.get_array()) {
    if (entry.is_null()) continue;
    if (!entry.is_object()) return Fail("listing entry is not an object");
    std::string_view name, type;
    if (!stringMember(entry.get_object(), "name", name) || !stringMember(entry.get_object(), "type", type)) {
      return Fail("listing entry has a name or type that is not text");
    }
    // A folder "1.2.3" is kept; a folder ".validation" or a file "1.txt" is dropped. The views
    // point into doc, so the name is copied before doc goes away.
    if (type == "dir" && !name.empty() && name.front() >= '0' && name.front() <= '9') out.emplace_back(name);
  }
  return out;
} catch (const std::exception& e) {
  return Fail(e.what());
}

}  // namespace olvenk::feed::detail
