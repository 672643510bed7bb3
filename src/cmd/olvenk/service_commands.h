// The service commands (`install`, `uninstall`, `status`, `start`, `stop`, `restart`) and the
// installer's port checks.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "cmd/olvenk/options.h"
#include "config/bootstrap.h"
#include "svc/manager.h"

namespace olvenk::cmd {

namespace msg {
inline constexpr const char* kStatusLine = "{:<16} {}\n";
inline constexpr const char* kNotInstalled = "{:<16} not installed\n";
inline constexpr const char* kStateUnknownBecause = "unknown ({})";
inline constexpr const char* kNotResponding = "\nServer is not responding on port {}: {}\n";
inline constexpr const char* kResponding = "\nServer is responding (version {})\n";
inline constexpr const char* kRemoved = "OLVENK services removed. Your data and content folders were not touched.\n";
inline constexpr const char* kPortMoved = "  Port {} is in use by another program; using port {} instead.\n";
inline constexpr const char* kWriteConfig = "write config";
inline constexpr const char* kBadPort = "port {} is out of range ({}-65535)";
inline constexpr const char* kInstalling = "Installing OLVENK {}\n  Config:  {}\n  Data:    {}\n  Content: {}\n";
inline constexpr const char* kPortsInUse = "\nWarning: these ports are already in use on this computer:\n";
inline constexpr const char* kPortConflict = "{} port {}/{}";
inline constexpr const char* kKeepRetrying =
    "OLVENK will keep retrying them and show the problem on its System page.\n";
inline constexpr const char* kInstalled =
    "\nOLVENK is installed and running. It starts automatically with the computer.\n"
    "Open http://{}{} in a browser to finish setup.\n";
inline constexpr const char* kNoAddress = "this-server";
}  // namespace msg

// The host's service manager, with two test hooks from the environment: OLVENK_SYSTEM_ROOT (a
// folder standing in for "/": units, firewall profile and the installed program go below it) and
// OLVENK_SVC_POLL_MS (the polling interval of start, stop and the install's health wait).
std::unique_ptr<svc::Manager> ServiceManager();
// The polling interval ServiceManager uses (500 ms unless OLVENK_SVC_POLL_MS says otherwise).
std::chrono::milliseconds ServicePollInterval();

// `status`: each service's state (or "not installed"), then whether the server answers. Always 0.
int ServiceStatus(const Options& o);
// `start`: "olvenk", then "olvenk-watchdog"; both are tried, their errors joined one per line.
Status StartServices(const Options& o);
// `stop`: "olvenk-watchdog", then "olvenk"; both are tried, their errors joined one per line.
Status StopServices(const Options& o);
// `restart`: "olvenk" only.
Status RestartServer(const Options& o);
// `uninstall`: removes "olvenk-watchdog", then "olvenk"; the first error is the command's.
Status UninstallServices(const Options& o);
// `install`: bootstrap file, folders, ports, program, services, firewall, then waits for the
// server and prints where to open it. Fails with "write config: %w", "create %s: %w", the
// service manager's errors, or for a port outside 1-65535.
Status Install(const Options& o);

// Which of the boot ports (UDP 67, 4011, 69) and the web port (TCP) another program holds, as
// "DHCP port 67/udp", ..., "web port 80/tcp".
std::vector<std::string> portConflicts(const config::Bootstrap& b);
// True when no TCP listener can be opened on all interfaces at the port.
bool tcpInUse(std::int64_t port);

}  // namespace olvenk::cmd
