// Health checks with repairs, incidents recorded on every change of a check, and the summary
// the open health route answers with.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "boot/dhcp/other_server.h"
#include "model/system.h"

namespace olvenk::core {

class App;

using Check = model::Check;

// Another DHCP or PXE server seen answering on the network.
struct SeenServer {
  bool pxe = false;      // it answered as a PXE server
  std::string bootFile;  // the last boot file it handed out
  Time seen;             // when it was last seen
};

// The health state kept by the application.
class HealthState {
 public:
  std::mutex mu;
  std::vector<Check> checks;
  Time ran;
  std::map<std::string, model::CheckStatus> prev;  // each check's last outcome, by key
  std::map<std::string, SeenServer> others;        // by server address
};

// Records what one received datagram showed about another DHCP or PXE server (in ProxyDHCP mode
// only PXE servers count: the network's own DHCP server is expected). A server not seen before,
// or now handing out another boot file, updates the "dhcp-others" check at once: an incident
// when its status changes, and the "health" event.
void NoteOtherServer(App& app, const dhcp::OtherServer& o);

// Runs the ten checks in order (repairing where allowed), records incidents against the
// previous run, imports the watchdog's incidents, prunes to 500 and publishes "health".
std::vector<Check> RunHealthChecks(App& app, bool repair);
// The last results and when they were made (running the checks once when none exist).
std::pair<std::vector<Check>, Time> Health(App& app);
std::vector<model::Incident> RecentIncidents(App& app, std::size_t n);
// The open health route's answer: each subsystem's state by key; ok is false only while the
// "http" listener has failed.
model::HealthSummary HealthSummary(App& app);
// "1945 MB", "500.0 GB", "1.5 TB".
std::string humanBytes(std::uint64_t n);

}  // namespace olvenk::core
