// The doctor: config, folders, secret key, record files, services and the web server, one line each.
#include "cmd/olvenk/doctor.h"

#include <cstdio>
#include <filesystem>
#include <optional>

#include <fmt/core.h>

#include "base/strings.h"
#include "base/version.h"
#include "cmd/olvenk/local_health.h"
#include "cmd/olvenk/repair.h"
#include "cmd/olvenk/service_commands.h"
#include "config/bootstrap.h"
#include "core/lifecycle/outbound.h"
#include "platform/files.h"
#include "svc/messages.h"
#include "svc/services.h"

namespace olvenk::cmd {
namespace {

// Prints one line per finding and keeps the tally that doctor turns into its exit status. Only
// Fail adds to problems, so a run that ends in warnings alone still exits with 0.
class Report {
 public:
  // The label is padded to 22 columns and never cut: "Config" gets 16 spaces after it, while a
  // longer label pushes its detail to the right.
  void Line(const char* tag, const std::string& label, const std::string& detail) {
    std::fputs(fmt::format(fmt::runtime(msg::kDoctorLine), tag, label, detail).c_str(), stdout);
  }
  void OK(const std::string& label, const std::string& detail) { Line(msg::kTagOK, label, detail); }
  void Warn(const std::string& label, const std::string& detail) { Line(msg::kTagWarn, label, detail); }
  void Fail(const std::string& label, const std::string& detail) {
    Line(msg::kTagFail, label, detail);
    ++problems;
  }
  int problems = 0;
};

// The error_code overload keeps is_directory from throwing, so a path that cannot be examined
// counts as missing, as does a plain file in a folder's place.
std::vector<std::string> missingFolders(const config::Bootstrap& b) {
  std::vector<std::string> out;
  for (const auto& d : b.Dirs()) {
    std::error_code ec;
    if (!std::filesystem::is_directory(d, ec)) out.push_back(d);
  }
  return out;
}

void checkFolders(Report& r, const config::Bootstrap& b, bool fix) {
  auto missing = missingFolders(b);
  std::optional<Error> failed;
  if (fix && !missing.empty()) {
    if (auto st = b.EnsureDirs(); st) {
      // Built before the list is cleared, because the line names the folders that were absent. The
      // empty list then also brings the "all present" line below.
      r.OK(msg::kLabelFolders, msg::kRecreated + Join(missing, ", "));
      missing.clear();
    } else {
      // Kept for the single line below, so a failed repair counts as one problem however many
      // folders remain.
      failed = st.error();
      missing = missingFolders(b);  // some may have been made before the failure
    }
  }
  if (missing.empty()) {
    r.OK(msg::kLabelFolders, msg::kAllPresent);
  } else if (failed) {
    r.Fail(msg::kLabelFolders, fmt::format(fmt::runtime(msg::kMissingNotCreated), Join(missing, ", "), *failed));
  } else {
    r.Fail(msg::kLabelFolders, fmt::format(fmt::runtime(msg::kMissing), Join(missing, ", ")));
  }
}

void checkDataFiles(Report& r, const config::Bootstrap& b, bool fix) {
  auto damaged = DamagedDataFiles(b).size();
  if (fix && damaged > 0) {
    // Zero restored leaves the first count standing. Otherwise the files are scanned again, since
    // a repair may be partial: with 3 damaged and 2 restored, an OK line says 2 and the FAIL line
    // reports what the new scan finds.
    if (int restored = repairDB(b); restored > 0) {
      r.OK(msg::kLabelDataFiles, fmt::format(fmt::runtime(msg::kDataRestored), restored));
      damaged = DamagedDataFiles(b).size();
    }
  }
  if (damaged == 0) {
    r.OK(msg::kLabelDataFiles, msg::kDataReadable);
  } else {
    r.Fail(msg::kLabelDataFiles, fmt::format(fmt::runtime(msg::kDataDamaged), damaged));
  }
  // Every record decoded, not only the JSON read: a value that does not decode does not stop the
  // server, which resets it, so it is a warning.
  auto values = StoredValuesThatDoNotLoad(b);
  for (std::size_t i = 0; i < values.size() && i < limits::kDoctorValueLines; ++i) {
    r.Warn(msg::kLabelRecords, fmt::format(fmt::runtime(msg::kValueNotLoaded), values[i]));
  }
  // The size test also keeps the unsigned subtraction from wrapping. If the limit were 5, 7 values
  // would give five lines and then "and 2 more".
  if (values.size() > limits::kDoctorValueLines) {
    r.Warn(msg::kLabelRecords, fmt::format(fmt::runtime(msg::kMoreValues), values.size() - limits::kDoctorValueLines));
  }
}

// An address without the user name and password it may carry (a proxy's).
std::string withoutCredentials(const std::string& url) {
  auto scheme = url.find("://");
  auto at = url.rfind('@');
  if (scheme == std::string::npos || at == std::string::npos || at < scheme) return url;
  return url.substr(0, scheme + 3) + url.substr(at + 1);
}

// The outbound settings that differ from the public defaults, and whether the CA file is usable.
void checkOutbound(Report& r, const config::Bootstrap& b) {
  if (b.Out.Empty()) return;
  std::vector<std::string> used;
  for (const auto& k : config::kOutboundKeys) {
    if (const std::string& v = b.Out.*k.field; !v.empty())
      used.push_back(std::string(k.key) + " " + withoutCredentials(v));
  }
  // Built only to learn whether the settings work; the result is dropped and nothing is sent here.
  if (auto o = core::OutboundFrom(b.Out); !o) {
    r.Fail(msg::kLabelOutbound, o.error().Message());
  } else {
    r.OK(msg::kLabelOutbound, Join(used, ", "));
  }
}

void checkServices(Report& r, bool fix) {
  auto services = ServiceManager();
  for (const auto& s : svc::kServices) {
    const std::string label = msg::kLabelService + std::string(s.name);
    auto state = services->Status(s.name);
    if (!state && state.error().Is(svc::ErrNoServiceManager)) {
      // Said once: without a service manager the watchdog has nothing to be asked either.
      r.Warn(label, svc::msg::kNoSystemdAdvice);
      return;
    }
    if (!state) {
      // A service manager that cannot be asked is shown as it is, not as a missing service.
      r.Warn(label, state.error().Is(svc::ErrNotInstalled) ? msg::kServiceNotInstalled : state.error().Message());
      continue;
    }
    std::string text = *state;
    if (fix && text != svc::msg::kRunning) {
      if (auto st = services->Start(s.name); st) {
        text = msg::kServiceStarted;
      } else {
        text = fmt::format(fmt::runtime(msg::kServiceNotStarted), text, st.error());
      }
    }
    // A prefix match, unlike the exact test above, so a state with words appended, such as the one
    // set after a start, can pass.
    if (text.starts_with(svc::msg::kRunning)) {
      r.OK(label, text);
    } else {
      r.Fail(label, text);
    }
  }
}

void checkWeb(Report& r, const config::Bootstrap& b) {
  auto h = localHealth(b);
  if (!h) {
    r.Fail(msg::kLabelWeb, fmt::format(fmt::runtime(msg::kWebDown), b.HTTPPort, h.error()));
    // Looked up only when the server gave no answer. Busy ports share one line, so this branch
    // adds two problems at most.
    if (auto busy = portConflicts(b); !busy.empty()) r.Fail(msg::kLabelPorts, msg::kPortsBusy + Join(busy, ", "));
    return;
  }
  r.OK(msg::kLabelWeb, fmt::format(fmt::runtime(msg::kWebUp), b.HTTPPort));
  for (const auto& [key, state] : h->subsystems) {
    // Only the exact state "failed" is a problem; any other is printed as OK with its own text.
    if (state == "failed") {
      r.Fail(msg::kLabelListener + key, state);
    } else {
      r.OK(msg::kLabelListener + key, state);
    }
  }
}

}  // namespace

int doctor(const std::string& configPath, bool fix) {
  std::fputs(fmt::format(fmt::runtime(msg::kDoctorTitle), kVersion).c_str(), stdout);
  Report r;
  auto boot = config::Load(configPath);
  // Every later check needs the loaded settings, so nothing else can run without them.
  if (!boot) {
    r.Fail(msg::kLabelConfig, boot.error().Message());
    std::fflush(stdout);
    return 1;
  }
  r.OK(msg::kLabelConfig, configPath);
  checkOutbound(r, *boot);
  checkFolders(r, *boot, fix);
  if (platform::Exists(boot->DataDir + "/secret.key")) {
    r.OK(msg::kLabelSecretKey, msg::kKeyPresent);
  } else {
    r.Warn(msg::kLabelSecretKey, msg::kKeyNotYet);
  }
  // With fix the order counts: records are restored before the services start, and the web probe
  // comes last so that it asks a server that may just have been started.
  checkDataFiles(r, *boot, fix);
  checkServices(r, fix);
  checkWeb(r, *boot);

  std::fputs("\n", stdout);
  if (r.problems == 0) {
    std::fputs(msg::kAllGood, stdout);
    return 0;
  }
  // The hint recommends --fix, so it is left out when that was already given. Problems counted
  // here are those that remained after any repair.
  if (!fix) std::fputs(msg::kProblemsFound, stdout);
  return 1;
}

}  // namespace olvenk::cmd
