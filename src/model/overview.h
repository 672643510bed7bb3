// The dashboard's start page and search box: the summary of the bench, what the Secure Boot path
// answers, and search results.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "model/system.h"
#include "model/views.h"

namespace olvenk::model {

// Whether the Secure Boot path answers the machines on the bench, by device ID: "next",
// "deployment", "prestage", "batch", "new", or "" when the machine boots its disk.
struct BenchNetworkBoot {
  bool SecureBootPath = false;
  bool AnswerNewMachines = false;
  std::map<std::string, std::string> Answers;  // empty while the path is off
  bool operator==(const BenchNetworkBoot&) const = default;
};

// What the device page shows of one machine's next network boot.
struct DeviceNetworkBoot {
  bool SecureBootPath = false;
  bool NetworkBootNext = false;
  std::string Answer;  // as in BenchNetworkBoot
  bool operator==(const DeviceNetworkBoot&) const = default;
};

// One piece an automatic deployment needs that is missing: what, and how the technician mends it.
struct DeployBlocker {
  std::string Key;     // "image", "wimboot", "agents"
  std::string Reason;  // "wimboot is missing"
  std::string Fix;     // "upload it under Settings → Network boot"
  bool operator==(const DeployBlocker&) const = default;
};

// An application with a version waiting for a technician (a pilot, a new version, a review).
struct PendingUpdate {
  std::string ID;
  std::string Name;
  std::string Status;  // the application's check status
  bool Pilot = false;  // a pilot version is set
  bool operator==(const PendingUpdate&) const = default;
};

// A batch still taking machines.
struct OpenBatch {
  std::string ID;
  std::string Name;
  std::string Mode;
  std::int64_t Next = 0;  // machines it still takes
  std::string ClientName;
  std::string BuildName;
  bool operator==(const OpenBatch&) const = default;
};

// How many records of each kind there are.
struct RecordCounts {
  std::int64_t Clients = 0;
  std::int64_t Builds = 0;
  std::int64_t Apps = 0;
  std::int64_t Images = 0;
  std::int64_t Drivers = 0;
  bool operator==(const RecordCounts&) const = default;
};

// The start page.
struct Overview {
  std::vector<PublicDeployment> Active;  // with their warnings
  std::vector<PublicDeployment> Recent;
  std::vector<PublicDeployment> Failed;  // failed runs not dismissed, newest failure first
  std::int64_t DoneToday = 0;
  std::int64_t FailedToday = 0;
  std::int64_t HealthProblems = 0;
  BenchNetworkBoot Netboot;
  std::vector<PendingUpdate> PendingUpdates;
  std::map<std::string, std::int64_t> Storage;  // bytes per content area
  RecordCounts Counts;
  std::string ServerURL;
  std::string Version;
  bool SetupDone = false;
  std::vector<Job> Jobs;
  std::vector<DeployBlocker> DeployBlockers;
  std::vector<OpenBatch> Batches;
  std::vector<Check> NetworkAlerts;  // other DHCP/PXE servers seen
  bool operator==(const Overview&) const = default;
};

// One match of the search box.
struct SearchResult {
  std::string Kind;  // "client", "build", "app", "deployment", "driver"
  std::string ID;
  std::string Title;
  std::string Sub;
  bool operator==(const SearchResult&) const = default;
};

}  // namespace olvenk::model
