// olvenk-agent.exe: started by Windows PE through winpeshl.ini; installs Windows on this machine.
#include "agentlib/winpe_agent.h"
#include "winsys/real_system.h"

int main() {
  auto sys = olvenk::winsys::NewWindowsSystem();
  auto http = olvenk::winsys::NewWinHttp();
  olvenk::agentlib::WinPEAgent agent(*sys, *http);
  return agent.Run();
}
