// The parts of service control every host shares: polling, the order of install and uninstall.
#include "svc/manager.h"

#include <algorithm>
#include <filesystem>
#include <thread>

#include "svc/copy_self.h"
#include "svc/detail/run_tool.h"
#include "svc/host.h"
#include "svc/messages.h"

namespace olvenk::svc {

// Builds start, stop, restart, install and removal out of the virtual calls a host's subclass
// supplies. A request and its outcome are separate: RequestStart or RequestStop only asks, and
// repeated Query calls then show whether the state word has arrived. A failed Query counts as "not
// there yet" while polling, so a passing error does not end the wait. Install stops the watchdog
// before the server and starts them in the opposite order, with the copy and the registration in
// between.
const ErrorTag ErrNotInstalled{"service is not installed"};
const ErrorTag ErrNoServiceManager{"no service manager"};

Result<std::string> Manager::Status(const std::string& name) {
  if (auto st = Available(); !st) return std::unexpected(st.error());
  return Query(name);
}

olvenk::Status Manager::Start(const std::string& name) {
  if (auto st = Available(); !st) return st;
  // A failed Query falls through, so for an unregistered service the caller gets RequestStart's
  // error.
  if (auto st = Query(name); st && *st == msg::kRunning) return {};
  if (auto st = RequestStart(name); !st) return st;
  // Looks before it sleeps: with 3 polls the queries come at about 0, 1 and 2 intervals, and the
  // failure after the third.
  for (int i = 0; i < polling_.startPolls; ++i) {
    if (auto st = Query(name); st && *st == msg::kRunning) return {};
    std::this_thread::sleep_for(polling_.interval);
  }
  return Failf(fmt::runtime(msg::kDidNotStart), name);
}

olvenk::Status Manager::Stop(const std::string& name) {
  if (auto st = Available(); !st) return st;
  if (auto st = Query(name); st && *st == msg::kStopped) return {};
  RequestStop(name);
  for (int i = 0; i < polling_.stopPolls; ++i) {
    if (auto st = Query(name); st && *st == msg::kStopped) return {};
    std::this_thread::sleep_for(polling_.interval);
  }
  return Failf(fmt::runtime(msg::kDidNotStop), name);
}

olvenk::Status Manager::Restart(const std::string& name) {
  IgnoreError(Stop(name), "a service that was not running starts all the same");
  return Start(name);
}

olvenk::Status Manager::Uninstall(const std::string& name) {
  if (auto st = Available(); !st) return st;
  IgnoreError(Stop(name), "a service that does not stop is removed all the same");
  // The result is held back so that the server's firewall rule goes even when the removal fails.
  auto st = DeleteService(name);
  if (name == kServer.name) CloseFirewall();
  return st;
}

void Manager::restrictFolders(const InstallOptions& o) {
  std::vector<std::string> done;
  for (const auto& dir : {o.dataDir, o.contentDir}) {
    // When both options hold the same text, the folder is handled and reported once; the
    // comparison is textual, so two spellings count as two folders.
    if (dir.empty() || std::find(done.begin(), done.end(), dir) != done.end()) continue;
    done.push_back(dir);
    if (SharedFolder(dir)) {
      Print(o, fmt::format(fmt::runtime(msg::kSharedFolder), dir));
    } else if (auto st = RestrictFolder(dir); !st) {
      Print(o, fmt::format(fmt::runtime(msg::kRestrictWarning), dir, st.error().Message()));
    } else {
      Print(o, RestrictedLine(dir));
    }
  }
}

olvenk::Status Manager::Install(const InstallOptions& o) {
  if (!isAdmin()) return Fail(NotElevated());
  // The advice replaces Available's own text, but the tag is passed along with it.
  if (auto st = Available(); !st) return Fail(Error(msg::kNoSystemdAdvice, 0, &ErrNoServiceManager));
  std::error_code ec;
  std::string exe = o.executable.empty() ? DefaultExecutable() : o.executable;
  // The path ends up in the service definition, where the installer's working folder no longer
  // applies. If it cannot be made absolute, it is used as given.
  if (auto abs = std::filesystem::absolute(detail::PathFromUTF8(exe), ec); !ec) exe = detail::UTF8FromPath(abs);

  // The watchdog first, so it does not restart the server while the program is replaced.
  for (auto it = kServices.rbegin(); it != kServices.rend(); ++it) {
    // Query fails for a service that is not installed; skipping it spares a first install the full
    // round of stop polls.
    if (Query(it->name))
      IgnoreError(Stop(it->name), "the install replaces the program whether the old one stopped or not");
  }
  // A host may report "stopped" while the process is still ending, as the Windows Query does for
  // STOP_PENDING, and the program file can still be in use then.
  std::this_thread::sleep_for(polling_.settle);

  if (auto st = copySelf(exe); !st) return Wrapf(st.error(), "{}", msg::kCopyProgram);
  Print(o, fmt::format(fmt::runtime(msg::kProgramInstalled), exe));

  for (const auto& s : kServices) {
    if (auto st = RegisterService(s, exe, o.configPath); !st) return st;
  }
  Print(o, msg::kServicesRegistered);

  restrictFolders(o);
  OpenFirewall(o, exe);

  // Start returns only once the service reports "running", so the watchdog is not asked to start
  // before the server is up.
  for (const auto& s : kServices) {
    if (auto st = Start(s.name); !st) return st;
  }
  return {};
}

}  // namespace olvenk::svc
