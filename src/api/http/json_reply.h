// JSON replies: the reply conventions of the API ({"error": message} for every error).
#pragma once

#include <string>
#include <string_view>

#include "api/http/response_writer.h"

namespace olvenk::http {

// JSON text with "<", ">" and "&" written as \u003c, \u003e, \u0026, and the line and paragraph
// separators U+2028 and U+2029 as \u2028 and \u2029, so the text is safe inside an HTML page.
// Outside strings those characters cannot occur in valid JSON, so every one is replaced.
std::string EscapeJSONForHTML(std::string_view json);

// Content-Type "application/json; charset=utf-8", Cache-Control "no-store", status, then json
// (compact JSON text, as boost::json::serialize makes it) escaped for HTML and one newline.
// A failed write is ignored: the status is out already.
void WriteJSON(ResponseWriter& w, int status, std::string_view json);
// WriteJSON of {"error": message}.
void WriteErr(ResponseWriter& w, int status, std::string_view message);
// message as a JSON string literal with quotes ("a\"b").
std::string JSONString(std::string_view message);

}  // namespace olvenk::http
