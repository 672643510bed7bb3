// JSON replies and HTML-safe escaping.
#include "api/http/json_reply.h"

#include <boost/json/serialize.hpp>
#include <boost/json/string_view.hpp>

namespace olvenk::http {

// Builds JSON replies. WriteErr wraps a message through JSONString and hands the object to
// WriteJSON, which sets headers and status, then escapes the text in one pass and writes it. The
// escapes are valid JSON, so a parser reads back the same strings.
std::string EscapeJSONForHTML(std::string_view json) {
  std::string out;
  out.reserve(json.size() + 16);
  for (std::size_t i = 0; i < json.size(); i++) {
    char c = json[i];
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      case '\xe2':
        // U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8.
        if (i + 2 < json.size() && json[i + 1] == '\x80' && (json[i + 2] == '\xa8' || json[i + 2] == '\xa9')) {
          out += json[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
          // Skips the two continuation bytes already covered by the escape. Other characters
          // starting with E2, such as the euro sign (E2 82 AC), are copied byte by byte.
          i += 2;
          break;
        }
        out.push_back(c);
        break;
      default: out.push_back(c);
    }
  }
  return out;
}

void WriteJSON(ResponseWriter& w, int status, std::string_view json) {
  // The headers must be set before WriteHeader, which commits the status.
  w.SetHeader("Content-Type", "application/json; charset=utf-8");
  w.SetHeader("Cache-Control", "no-store");
  w.WriteHeader(status);
  std::string body = EscapeJSONForHTML(json);
  body.push_back('\n');
  IgnoreError(w.Write(body), "a client gone before the answer needs none");
}

std::string JSONString(std::string_view message) {
  return boost::json::serialize(boost::json::string_view(message.data(), message.size()));
}

void WriteErr(ResponseWriter& w, int status, std::string_view message) {
  WriteJSON(w, status, "{\"error\":" + JSONString(message) + "}");
}

}  // namespace olvenk::http
