// Manager: installs, starts, stops, queries and removes the installation's services through the
// host's service manager (systemd on Linux, the Service Control Manager on Windows).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "svc/limits.h"
#include "svc/services.h"

namespace olvenk::svc {

// The service is unknown to the service manager ("%s is not installed", or the query tool's own
// failure on Windows, where the two cannot be told apart).
extern const ErrorTag ErrNotInstalled;
// The host's service manager is not running at all (a container without systemd): no service can
// be asked about, installed, started or stopped. The message says so in one line.
extern const ErrorTag ErrNoServiceManager;

// How long Start and Stop wait, and how often they look.
struct Polling {
  std::chrono::milliseconds interval = limits::kPollInterval;
  int startPolls = limits::kStartPolls;
  int stopPolls = limits::kStopPolls;
  std::chrono::milliseconds settle = limits::kSettleAfterStop;
};

struct ManagerOptions {
  // Folder the service definitions are written to, on hosts that keep them as files
  // (systemd: <root>/etc/systemd/system when empty).
  std::string unitDir;
  // Folder of firewall application profiles, on hosts that use them (ufw:
  // <root>/etc/ufw/applications.d when empty).
  std::string firewallProfileDir;
  // On Linux, a folder standing in for "/" for the default unit and profile folders and the
  // default program place (tests); empty: the real root. Ignored on Windows.
  std::string root;
  Polling polling;
};

struct InstallOptions {
  std::string executable;  // where the program is installed; empty: DefaultBinary() (below the root)
  std::string configPath;  // bootstrap file the services are started with (absolute)
  std::string dataDir;
  std::string contentDir;
  std::int64_t httpPort = 80;
  std::int64_t httpsPort = 443;  // 0: HTTPS off
  // Prints one line of progress; Install passes the text without indentation or line break.
  std::function<void(const std::string&)> print;
};

class Manager {
 public:
  explicit Manager(Polling polling) : polling_(polling) {}
  virtual ~Manager() = default;
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // The state word: "running" (also while starting), "stopped" (also while stopping) or
  // "unknown". Fails with ErrNotInstalled for a service the manager does not know, or with the
  // query tool's failure ("%s %s: %v: %s").
  Result<std::string> Status(const std::string& name);
  // Nothing to do when already running; otherwise asks for a start and polls until "running".
  // Fails with the tool's error, or "%s did not start" when the polls run out.
  olvenk::Status Start(const std::string& name);
  // Nothing to do when already stopped; otherwise asks for a stop (its failure ignored) and polls
  // until "stopped", else "%s did not stop" — so a service that is not installed fails only after
  // all the polls.
  olvenk::Status Stop(const std::string& name);
  // Stop (its error ignored), then Start.
  olvenk::Status Restart(const std::string& name);
  // Stop (error ignored), then removes the service; for the server also its firewall rule
  // (failure ignored). Returns the removal's error.
  olvenk::Status Uninstall(const std::string& name);
  // Installs or updates the program and both services, then starts them: needs elevation; stops
  // installed services, copies the running program to o.executable ("copy program: %w"),
  // registers both services (automatic start, restart on failure), restricts the installation's
  // folders and opens the firewall (both only warn on failure), and starts the server and then
  // the watchdog, returning the first failure.
  olvenk::Status Install(const InstallOptions& o);

 protected:
  // Fails with ErrNoServiceManager when the host's service manager is not running.
  virtual olvenk::Status Available() const = 0;
  // The state word, as for Status.
  virtual Result<std::string> Query(const std::string& name) = 0;
  // Asks for a start; a failure that only says the service is already running is no failure.
  virtual olvenk::Status RequestStart(const std::string& name) = 0;
  // Asks for a stop without waiting for it.
  virtual void RequestStop(const std::string& name) = 0;
  // Creates or updates one service so it runs `"exe" <command> --service --config "config"`.
  virtual olvenk::Status RegisterService(const ServiceDef& s, const std::string& exe, const std::string& config) = 0;
  virtual olvenk::Status DeleteService(const std::string& name) = 0;
  // Limits access to one of the installation's own folders to the administrators.
  virtual olvenk::Status RestrictFolder(const std::string& dir) = 0;
  // The line printed after restrictFolder succeeded.
  virtual std::string RestrictedLine(const std::string& dir) const = 0;
  // Lets the program's ports through the host firewall; prints what it did or a warning.
  virtual void OpenFirewall(const InstallOptions& o, const std::string& exe) = 0;
  virtual void CloseFirewall() = 0;
  // The message for an installer run without elevation.
  virtual std::string NotElevated() const = 0;
  // Where the program goes when InstallOptions gives no place.
  virtual std::string DefaultExecutable() const = 0;

  static void Print(const InstallOptions& o, const std::string& line) {
    if (o.print) o.print(line);
  }

 private:
  // restrictFolder on the data and content folders, unless one is a shared folder.
  void restrictFolders(const InstallOptions& o);

  Polling polling_;
};

// The host's service manager.
std::unique_ptr<Manager> NewManager(const ManagerOptions& o = {});

}  // namespace olvenk::svc
