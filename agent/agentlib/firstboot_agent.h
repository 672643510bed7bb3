// FirstbootAgent: the service that finishes a deployment inside the new Windows — waits for setup,
// reads the first-boot plan, installs the driver MSI and the applications (surviving restarts
// through state.json), runs scripts and tweaks, completes the deployment and removes itself.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "agentlib/client.h"
#include "agentlib/records.h"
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
struct RestartNeed {
  bool now = false, atEnd = false;
};
RestartNeed RestartFor(std::string_view reboot, std::int64_t exitCode);

class FirstbootAgent {
 public:
  FirstbootAgent(winsys::System& sys, winsys::HttpTransport& http);

  // "install": registers the service "OLVENKFirstBoot" with sc.exe and starts it; the results of
  // sc.exe are not checked (the WinPE agent usually registered it already).
  Status Install();
  // The service body: returns when the plan ended (completed, or a restart was asked for) or
  // when it cannot go on (no deploy.json, no server, no plan), each logged.
  void RunService();

  // The base folder: %ProgramData%\OLVENK.
  std::string Base() const { return base_; }

 private:
  struct Outcome {
    model::AppResult result;
    bool rebootNow = false, rebootAtEnd = false;
  };
  void log(const std::string& text);
  void report(const std::string& step, const std::string& state, std::int64_t progress, const std::string& message,
              std::vector<std::string> lines = {});
  Status saveState();
  // Executes the plan; false when it stopped for a restart.
  bool execute();
  void runScripts(const std::string& pass);
  Outcome installApp(const FirstbootApp& app);
  bool detected(const model::Detection& d);
  void applyTweaks();
  void tweakCommand(const std::string& program, const std::vector<std::string>& args);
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
};

}  // namespace olvenk::agentlib
