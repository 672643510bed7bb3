// FirstbootAgent: the service that finishes a deployment inside the new Windows — waits for setup,
// reads the first-boot plan, installs the driver MSI and the applications (surviving restarts
// through state.json), runs scripts and tweaks, completes the deployment and removes itself.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "agentlib/client.h"
#include "agentlib/records.h"
#include "base/sync.h"
#include "model/deployment.h"
#include "winsys/http.h"
#include "winsys/winsys.h"

namespace olvenk::agentlib {

// "1.2.10" >= "1.2.9": dot-separated numbers compared from the left, a missing one counting as 0.
bool VersionAtLeast(std::string_view have, std::string_view want);

// Replaces %ProgramFiles(x86)%, %ProgramFiles%, %ProgramData%, %SystemRoot%, %SystemDrive%,
// %windir%, %CommonProgramFiles% and %PUBLIC% (any case), then any other %NAME% by that
// environment variable.
std::string ExpandWinVars(winsys::System& sys, std::string_view text);

// The restart an application's run asks for, from its restart setting and its exit code: "after"
// restarts right away whatever the code; the codes 3010 and 1641 (the installer wants a restart)
// restart at the end of the plan under "end", not at all under "none", and right away otherwise.
// An application that failed to install asks for no restart.
struct RestartNeed {
  bool now = false, atEnd = false;
};
RestartNeed RestartFor(std::string_view reboot, std::int64_t exitCode, bool installed = true);

// A pause as this agent prints it: "3s", "1m30s", "5m0s".
std::string DurationText(std::chrono::seconds d);

class FirstbootAgent {
 public:
  FirstbootAgent(winsys::System& sys, winsys::HttpTransport& http);

  // "install": registers the service "OLVENKFirstBoot" with sc.exe and starts it; the results of
  // sc.exe are not checked (the WinPE agent usually registered it already).
  Status Install();
  // The service body. It waits for the server and the plan as long as it takes (with growing
  // pauses, each reason logged and reported once the server answers), and returns when the plan
  // ended (completed, or a restart was asked for), when the server no longer accepts the token
  // (after cleaning up), or when stop is closed. It fails only for what no retry can mend: a
  // missing or unreadable deploy.json.
  Status RunService(Signal* stop = nullptr);

  // The base folder: %ProgramData%\OLVENK.
  std::string Base() const { return base_; }

 private:
  struct Outcome {
    model::AppResult result;
    bool rebootNow = false, rebootAtEnd = false;
    bool tokenGone = false, stopped = false;  // nothing was installed and nothing is recorded
  };
  // How a part of the plan ended.
  enum class Ended { kDone, kRestart, kTokenGone, kStopped };
  void log(const std::string& text);
  void report(const std::string& step, const std::string& state, std::int64_t progress, const std::string& message,
              std::vector<std::string> lines = {});
  Status saveState();
  // Sleeps d, or less when stop is closed; false once stopped.
  bool pause(std::chrono::seconds d);
  // Probes the server until it answers; false when stopped first.
  bool waitForServer();
  Ended fetchPlan();
  Ended execute();
  void runScripts(const std::string& pass);
  Outcome installApp(const FirstbootApp& app);
  bool detected(const model::Detection& d);
  void applyTweaks();
  void tweakCommand(const std::string& program, const std::vector<std::string>& args);
  // Completes the deployment, retrying while the server cannot be reached; then cleans up and
  // runs the finish action. Stopped: nothing cleaned up.
  void complete();
  void cleanup();
  void reboot(std::chrono::seconds delay);
  std::string windowsBuild();
  std::vector<std::string> missingDrivers();
  std::string windowsDir();

  winsys::System& sys_;
  winsys::HttpTransport& http_;
  std::optional<Client> client_;
  std::string base_;
  FirstbootState state_;
  Signal* stop_ = nullptr;
  std::vector<std::string> pending_;  // log lines for the next report that gets through
};

}  // namespace olvenk::agentlib
