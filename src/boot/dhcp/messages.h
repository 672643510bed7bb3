// Texts of the DHCP responder: parse failures, events, log lines and the names it hands out.
#pragma once

namespace olvenk::dhcp::msg {

inline constexpr const char* kPacketTooShort = "packet too short";
inline constexpr const char* kMissingCookie = "missing DHCP magic cookie";
// Context of a listener failure (the port); the cause follows after ": ".
inline constexpr const char* kPortFailed = "DHCP port {}";
// Log line for a reply that could not be sent: the client's MAC text and the error.
inline constexpr const char* kReplyFailed = "dhcp: reply to {} failed: {}";

// The lease file: its first line, and why a file is damaged (the line number, the reason).
inline constexpr const char* kLeaseFileHeader = "# OLVENK DHCP leases: expiry (Unix seconds), MAC, address";
inline constexpr const char* kLeaseLine = "line {}: {}";
inline constexpr const char* kNotALease = "not a lease (expiry, MAC, address)";
inline constexpr const char* kLeaseCutOff = "cut off before its end";
inline constexpr const char* kSecondLease = "a second lease for {}";
inline constexpr const char* kLeasedTwice = "{} is leased twice";
// Log lines: the lease file could not be read at start (the cause), or not written.
inline constexpr const char* kLeasesUnreadable = "dhcp: the saved leases cannot be read, starting without them: {}";
inline constexpr const char* kLeasesNotSaved = "dhcp: saving the leases failed: {}";

// Event kinds and the reasons of "ignored" events.
inline constexpr const char* kKindFull = "full";
inline constexpr const char* kKindProxy = "proxy";
inline constexpr const char* kKindIgnored = "ignored";
inline constexpr const char* kOutsideNetworks = "client outside allowed networks";
inline constexpr const char* kUnsupportedArch = "unsupported architecture";
inline constexpr const char* kPoolFull = "address pool is full";

// What clients say and are told.
inline constexpr const char* kPXEClient = "PXEClient";
inline constexpr const char* kIPXEUserClass = "iPXE";
inline constexpr const char* kBootBIOS = "undionly.kpxe";
inline constexpr const char* kBootEFI = "ipxe.efi";
inline constexpr const char* kBootARM64 = "ipxe-arm64.efi";
// The Secure Boot path: an image's Windows boot manager (the image ID), the folder of its TFTP
// names, and the BCD it loads (option 252; the image ID).
inline constexpr const char* kSecureBootLoader = "sb/{}/bootx64.efi";
inline constexpr const char* kSecureBootPrefix = "sb/";
inline constexpr const char* kSecureBootBCD = "\\sb\\{}\\Boot\\BCD";
// iPXE start script: the server address, ":port" or nothing, the MAC text.
inline constexpr const char* kStartScriptURL = "http://{}{}/boot/ipxe/start?mac={}";
// Name of an architecture code that has no name of its own.
inline constexpr const char* kArchUnknown = "arch-{}";

}  // namespace olvenk::dhcp::msg
