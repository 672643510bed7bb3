// User-facing texts of Windows media classification and extraction.
#pragma once

namespace olvenk::iso::msg {

// Error texts of the extraction, some with {} placeholders that callers' arguments must match in
// number and order.
inline constexpr const char* kNoInstallImage =
    "this ISO has no sources/install.wim or install.esd (it may not be a Windows installer)";
inline constexpr const char* kExternalFailed = "7z extract: {}: {}";
inline constexpr const char* kInstallNotFound = "install image not found after extraction";
// The one placeholder takes the built-in reader's error; the fallback's own error follows this
// text.
inline constexpr const char* kBothFailed = "could not read the ISO ({}); fallback also failed";
inline constexpr const char* kCancelled = "extraction cancelled";
inline constexpr const char* kExitStatus = "exit status {}";
inline constexpr const char* kSignal = "signal {}";
inline constexpr const char* kTimedOut = "timed out";

}  // namespace olvenk::iso::msg
