// User-facing texts of the web server and its routes.
#pragma once

namespace olvenk::api::msg {

// Tells the user where to look without giving the cause, which belongs in the server log.
inline constexpr const char* kPanic = "Something went wrong on the server. Details are in the server log.";
// The placeholder takes the name that was not recognized. The escaped bytes are the UTF-8 arrow. A
// hex escape runs on for as long as hex digits follow, so the space behind it matters: a letter
// from A to F directly after it would be read as part of the escape.
inline constexpr const char* kUnknownHost =
    "OLVENK does not recognize the name \"{}\". Open OLVENK by its IP address, or add this name under Settings "
    "\xE2\x86\x92 "
    "Access \xE2\x86\x92 Server names.";
inline constexpr const char* kPrivateOnly =
    "The OLVENK admin interface only accepts connections from private networks. Add your network under Settings "
    "\xE2\x86\x92 "
    "Access if it should be allowed.";
inline constexpr const char* kMissingHeader = "Missing request header";
inline constexpr const char* kCrossOrigin = "Cross-origin request refused";
inline constexpr const char* kSignIn = "Sign in to OLVENK";
// Refers to the network boot page of the settings, whereas kPrivateOnly sends the reader to the
// access page.
inline constexpr const char* kBootNetworkRefused =
    "This network may not network-boot from OLVENK. Add it under Settings \xE2\x86\x92 Network boot.";
inline constexpr const char* kNotFoundPage = "404 page not found";

// Access control.
inline constexpr const char* kTooManyAttempts = "Too many attempts. Try again in {}.";
inline constexpr const char* kWrongPassword = "That password is not right";

// Boot files and the agent.
inline constexpr const char* kBootSessionExpired = "boot session expired; restart the machine to network boot again";
inline constexpr const char* kNoAgents = "This server was built without the Windows agents";
inline constexpr const char* kBadMAC = "OLVENK could not read this machine's network address.";

}  // namespace olvenk::api::msg
