// User-facing texts of the package feed client.
#pragma once

namespace olvenk::feed::msg {

// Holds the fixed texts of the feed client, some plain and some with placeholders. Each {} is
// filled by position, so the number and order of placeholders must match the arguments at the
// call. The texts for not found, canceled and deadline also back the error tags in errors.cpp.
inline constexpr const char* kUserAgent = "OLVENK";

inline constexpr const char* kInvalidID = "{} is not a valid winget package ID";  // quoted ID
inline constexpr const char* kPackageNotFound = "winget package {} was not found";
inline constexpr const char* kUnexpectedListing = "unexpected response listing {}";
inline constexpr const char* kNoVersions = "no versions published for {}";
inline constexpr const char* kRateLimit = "GitHub rate limit reached; add a GitHub token in Settings or wait an hour";
inline constexpr const char* kNotFound = "not found";
inline constexpr const char* kReturned = "{} returned {}";  // address, status line
inline constexpr const char* kDownloadReturned = "download {} returned {}";
// An empty arch shows here as x64, since PickInstaller puts in the default before it searches.
inline constexpr const char* kNoInstaller = "no {} machine-wide installer in this package";

inline constexpr const char* kTooLarge = "{} is larger than {} bytes";
inline constexpr const char* kBadToken =
    "the GitHub token holds characters that cannot be sent; enter it again in Settings";
inline constexpr const char* kCanceled = "canceled";
inline constexpr const char* kDeadline = "deadline exceeded";
inline constexpr const char* kTransport = "{} {}: {}";  // method, address, cause
inline constexpr const char* kNoClient = "could not start an HTTP client";

}  // namespace olvenk::feed::msg
