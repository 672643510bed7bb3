// The file sender: a file from disk or from memory, with HEAD, one byte range, the
// modification-time conditions, Last-Modified, Content-Length and a content type.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "api/http/request.h"
#include "api/http/response_writer.h"

namespace olvenk::http {

// The content type for a file name from its extension (the usual web and boot types, any case);
// empty when the extension is not known.
std::string ContentTypeByName(std::string_view name);
// A guess from the first bytes of a file: HTML, PDF, PNG, JPEG, GIF, ZIP, gzip, plain text
// (UTF-8 without control bytes), else "application/octet-stream".
std::string SniffContentType(std::string_view head);

// Sends the file at path. A file that cannot be opened, or a folder, gets 404 "404 page not
// found". The content type comes from the name, else from the first bytes, unless the handler
// set one. Last-Modified is the file's time; If-Modified-Since gives 304 (GET and HEAD) and
// If-Unmodified-Since 412; If-Range with another date sends the whole file; one range
// "bytes=a-b", "a-" or "-n" gives 206 with Content-Range, a range outside the file or a
// malformed one 416; several ranges, or a unit other than bytes, are ignored (200, whole file).
// HEAD gets the headers only.
// The bytes go out after the handler returns, streamed from disk without holding a thread
// (paced by Throttle when set); the file stays open until then.
void ServeFile(Request& r, ResponseWriter& w, const std::string& path);

// The same rules for content in memory (carried resources). data must stay valid until the
// reply is sent: keep it static, or pass its owner. modUnix 0 means no modification time.
void ServeContent(Request& r, ResponseWriter& w, std::string_view name, std::int64_t modUnix, std::string_view data,
                  std::shared_ptr<const void> owner = nullptr);

}  // namespace olvenk::http
