// WinPEAgent: the program that installs Windows from inside Windows PE — configuration, network
// wait, check-in, the session loop with its pages, the wipe question and the deploy steps.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "agentlib/client.h"
#include "agentlib/records.h"
#include "model/device.h"
#include "winsys/http.h"
#include "winsys/winsys.h"

namespace olvenk::agentlib {

class WinPEAgent {
 public:
  WinPEAgent(winsys::System& sys, winsys::HttpTransport& http);

  // Runs the agent until it has asked the machine to restart or shut down ("wpeutil.exe reboot" or
  // "shutdown"); returns the process exit code. Every failure ends on the error page, which waits
  // for R or S.
  int Run();

 private:
  Status start();
  Status collectHardware();
  // The session loop, until a deployment was applied or the technician restarted the machine.
  Status loop();
  // Waits up to timeout for a line; R and S end the agent (ended_ is set), C returns true.
  bool handleKeys(bool offerChoice);
  void choose();
  bool confirmWipe(const WinPEPlan& plan);
  Status deploy(const WinPEPlan& plan);
  Status stepDisk(const WinPEPlan& plan);
  Status stepImage(const WinPEPlan& plan);
  Status stepDrivers(const WinPEPlan& plan);
  Status stepConfigure(const WinPEPlan& plan);
  Status registerFirstbootService();
  void fatal(const std::string& text);

  void header(const std::string& title, int colour, const std::string& message);
  void logf(const std::string& line);
  void report(const std::string& step, const std::string& state, std::int64_t progress, const std::string& message,
              const std::string& status = "");
  void wpeutil(const char* what);
  void announce(const WinPEPlan& plan, const char* stepName);

  winsys::System& sys_;
  winsys::HttpTransport& http_;
  std::optional<Client> client_;
  AgentConfig config_;
  model::Hardware hw_;
  bool hwKnown_ = false;
  std::string title_;
  bool existingWindows_ = false;
  std::vector<std::string> pendingLog_;
  std::string runningStep_;
  bool ended_ = false;  // a restart or shutdown was asked for
};

}  // namespace olvenk::agentlib
