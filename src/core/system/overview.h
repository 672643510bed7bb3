// The dashboard's read-only queries: the start-page summary, the search box, and the scan of a
// collection they are made from.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "model/deployment.h"
#include "model/overview.h"
#include "store/collection.h"

namespace olvenk::core {

class App;

// Bounds of the summary and the search.
inline constexpr std::size_t kOverviewRecent = 12;  // finished deployments on the start page
inline constexpr std::size_t kOverviewJobs = 8;     // background jobs on the start page
inline constexpr std::size_t kOverviewFailed = 50;  // failed runs kept on the bench until dismissed
inline constexpr std::size_t kSearchResults = 30;   // results of one search
inline constexpr std::size_t kSearchMinChars = 2;   // shorter queries find nothing

// Calls fn(record) for every record of c in ID order under the collection's read lock, without
// copying any: fn gathers what it needs and must not call back into c.
template <class T, class Fn>
void Scan(const store::Collection<T>& c, Fn&& fn) {
  (void)c.Find([&](const T& r) {
    fn(r);
    return false;
  });
}

// What the lists of deployments sort and filter on, gathered without copying the records.
struct DeploymentKey {
  std::string ID;
  std::string ClientID;
  model::DeploymentStatus Status = model::DeploymentStatus::kWaiting;
  Time Created, Updated, Finished, Dismissed;
  bool Active = false;
  std::string Serial, MAC, ComputerName;
};
std::vector<DeploymentKey> DeploymentKeys(App& app);

// The warnings of active deployments, by deployment ID: two active deployments with the same
// serial number from different network cards each get "Same serial as <the other>, from another
// network card", the other named by its computer name, else its MAC.
std::map<std::string, std::string> SameSerialWarnings(const std::vector<DeploymentKey>& keys);

// Midnight UTC of now's date: the start of "today" for the day's counts.
Time StartOfDay(Time now);

// The start page: active deployments (public views with their warnings) and
// recent ones, today's counts, health problems (running the checks once when they never ran),
// which listed machines the Secure Boot path will answer ("netboot", BenchNetworkBootOf),
// pending application updates, storage per content area, record counts, the boot URL, version,
// setup flag and the newest jobs; then the failed runs no technician has dismissed since they
// failed ("failed", newest failure first, at most kOverviewFailed), what keeps deployments from
// starting ("deployBlockers": key, reason, fix) and the open batches ("batches": id, name, mode,
// how many machines they still take as "next", client and build names) and the health checks of
// the network the bench shows ("networkAlerts": other DHCP/PXE servers). Lists are [] rather
// than null. Never fails: unreadable parts count as empty.
model::Overview Overview(App& app);

// Search results for q: q is trimmed and
// lower-cased; fewer than kSearchMinChars characters find nothing. Clients, builds,
// applications, deployments and driver packs are searched in that order, each in ID order, and
// the first kSearchResults matches are returned.
std::vector<model::SearchResult> Search(App& app, std::string_view q);

}  // namespace olvenk::core
