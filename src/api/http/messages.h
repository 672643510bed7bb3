// The HTTP frame's own texts: replies it makes itself and the errors handlers see.
#pragma once

namespace olvenk::http::msg {

// Replies of the frame itself (plain text, as browsers and boot clients see them).
inline constexpr const char* kNotFound = "404 page not found";
inline constexpr const char* kBadRequest = "400 Bad Request";
inline constexpr const char* kNotImplemented = "501 Not Implemented";
inline constexpr const char* kHeaderTooLarge = "431 Request Header Fields Too Large";
inline constexpr const char* kRangeNotSatisfiable = "invalid range: failed to overlap";
// The answer to a handler that failed unexpectedly, when the application set no hook.
inline constexpr const char* kInternalError = "Something went wrong on the server. Details are in the server log.";
// Log line for a handler that failed unexpectedly: method, path, failure, stack.
inline constexpr const char* kPanicLog = "panic on {} {}: {}\n{}";

// JSON bodies.
inline constexpr const char* kInvalidJSON = "The request was not valid JSON: {}";
inline constexpr const char* kBodyTooLarge = "request body too large";
inline constexpr const char* kEmptyBody = "empty body";

// Uploads.
inline constexpr const char* kNotMultipart = "Send the file as a multipart form upload";
inline constexpr const char* kNoFile = "No file was attached";
inline constexpr const char* kMultipartNoBoundary = "multipart: no boundary in the content type";
inline constexpr const char* kMultipartBadStart = "multipart: the body does not start with its boundary";
inline constexpr const char* kMultipartTruncated = "multipart: unexpected end of the body";
inline constexpr const char* kMultipartBadHeader = "multipart: malformed part header";
inline constexpr const char* kMultipartHeaderTooLarge = "multipart: part header too large";

// Connection-level errors handlers see when reading or writing.
inline constexpr const char* kConnectionClosed = "connection closed";
inline constexpr const char* kServerClosed = "http: Server closed";
inline constexpr const char* kListen = "listen {}";
inline constexpr const char* kBadListenAddress = "listen {}: invalid address";
inline constexpr const char* kTLSSetup = "tls: {}";

// Certificate.
inline constexpr const char* kCertSubjectPrefix = "OLVENK ";
inline constexpr const char* kCertOrganization = "OLVENK";

}  // namespace olvenk::http::msg
