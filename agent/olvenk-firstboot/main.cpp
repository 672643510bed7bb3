// olvenk-firstboot.exe: "install" registers and starts the first-boot service, "run" is the
// service itself (under the service runner); anything else prints how it is used.
#include <cstdio>
#include <string>

#include "agentlib/firstboot_agent.h"
#include "agentlib/messages.h"
#include "svc/run.h"
#include "winsys/real_system.h"

using namespace olvenk;

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  auto sys = winsys::NewWindowsSystem();
  auto http = winsys::NewWinHttp();
  agentlib::FirstbootAgent agent(*sys, *http);
  if (cmd == "install") {
    if (auto st = agent.Install(); !st) {
      std::printf("%s %s\n", agentlib::msg::kInstallFailed, st.error().Message().c_str());
      return 1;
    }
    return 0;
  }
  if (cmd == "run") {
    // A failure the service cannot mend itself ends it with an error, so that the service
    // manager's failure actions apply.
    auto st = svc::Run(agentlib::msg::kServiceName, [&](Signal& stop) -> Status { return agent.RunService(&stop); });
    return st ? 0 : 1;
  }
  std::printf("%s\n", agentlib::msg::kUsage);
  return 0;
}
