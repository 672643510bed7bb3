// Texts of the TFTP server: the error packets it sends and the outcomes it reports.
#pragma once

namespace olvenk::tftp::msg {

// ERROR packet messages.
inline constexpr const char* kReadError = "read error";
inline constexpr const char* kFileNotFound = "file not found";
inline constexpr const char* kReadOnly = "this server is read-only";
inline constexpr const char* kMalformed = "malformed request";
inline constexpr const char* kIllegalOperation = "illegal operation";

// Outcomes reported for a transfer.
inline constexpr const char* kClientAborted = "client aborted transfer";
inline constexpr const char* kTimedOut = "transfer timed out";
inline constexpr const char* kCancelled = "transfer cancelled";
inline constexpr const char* kNotRegular = "not a regular file";

// Context of a listener failure (the listen address); the cause follows after ": ".
inline constexpr const char* kListenFailed = "TFTP {}";
inline constexpr const char* kBadListenAddress = "invalid listen address";

}  // namespace olvenk::tftp::msg
