// User-facing texts of service control and the installer.
#pragma once

namespace olvenk::svc::msg {

// The two services.
inline constexpr const char* kServerName = "olvenk";
inline constexpr const char* kServerDisplay = "OLVENK";
inline constexpr const char* kServerDescription =
    "OLVENK network imaging server (network boot, web interface, deployments).";
// Has to differ from the server's name: Uninstall compares names to decide whether the firewall
// rule goes too.
inline constexpr const char* kWatchdogName = "olvenk-watchdog";
inline constexpr const char* kWatchdogDisplay = "OLVENK Watchdog";
inline constexpr const char* kWatchdogDescription =
    "Keeps the OLVENK service running: checks its health and restarts it if it stops responding.";

// State words.
inline constexpr const char* kRunning = "running";
inline constexpr const char* kStopped = "stopped";
// Matches neither word that Start and Stop wait for, so they keep polling on it. The Windows Query
// returns it for a paused service, for example.
inline constexpr const char* kUnknown = "unknown";

// Failures.
inline constexpr const char* kToolFailed = "{} {}: {}: {}";  // program, arguments, cause, output
// Goes through fmt::runtime, as do the other texts with placeholders, so the compiler does not
// check them: a {} added without an argument fails only when the text is formatted.
inline constexpr const char* kDidNotStart = "{} did not start";
inline constexpr const char* kDidNotStop = "{} did not stop";
inline constexpr const char* kNotInstalled = "{} is not installed";
inline constexpr const char* kNotElevatedWindows = "run the installer from an elevated (Run as administrator) prompt";
inline constexpr const char* kNotElevatedLinux = "run the installer as root (for example: sudo olvenk install)";
// A prefix without a placeholder; Install wraps the cause of a failed copy in it.
inline constexpr const char* kCopyProgram = "copy program";
// A host where the service manager is not running (containers, WSL, chroots).
inline constexpr const char* kNoSystemd = "systemd is not running on this machine";
inline constexpr const char* kNoSystemdAdvice =
    "systemd is not running on this machine; run 'olvenk serve' directly or under your container's supervisor";
// Run fills in the system's error text when the service dispatcher cannot connect.
inline constexpr const char* kNoSCM = "could not connect to the Service Control Manager: {}";
inline constexpr const char* kUnsafePath = "{} cannot be used in a service command line: it holds a control character";

// Lines printed by Install (the caller's print function indents them).
inline constexpr const char* kProgramInstalled = "Program installed at {}";
// Names both services in fixed text, so it must change along with kServices. Install prints it
// only after each registration has succeeded.
inline constexpr const char* kServicesRegistered =
    "Services registered: OLVENK and OLVENK Watchdog (automatic start, restart on failure)";
// The folder comes first, then the cause; the install goes on after printing it.
inline constexpr const char* kRestrictWarning = "Warning: could not restrict permissions on {}: {}";
// Describes the two accounts the Windows RestrictFolder grants access to, so change the text and
// those grants together.
inline constexpr const char* kRestrictedWindows = "Restricted {} to SYSTEM and Administrators";
inline constexpr const char* kRestrictedLinux = "Restricted {} to its owner (mode 0700)";
inline constexpr const char* kSharedFolder =
    "Left the permissions of {} unchanged: it is a shared folder, not the installation's own";
inline constexpr const char* kFirewallWarning = "Warning: could not add the firewall rule: {}";
inline constexpr const char* kFirewallAddedWindows = "Windows Firewall rule added";
inline constexpr const char* kFirewallAddedLinux = "Firewall rule added ({})";
// Only the TCP part is filled in; the UDP ports are fixed text and must be edited here if they
// change.
inline constexpr const char* kNoFirewallTool =
    "neither ufw nor firewall-cmd is installed; if a firewall is active, allow TCP {} and UDP 67, 69, 4011";

}  // namespace olvenk::svc::msg
