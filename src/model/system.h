// Records of the server's own life: Job, Incident, AuditEntry, and the answers about the server
// itself (boot files, subsystems, backups, health checks and their summary, local addresses).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "base/time.h"
#include "model/base.h"
#include "model/states.h"

namespace olvenk::model {

struct Job : Base {
  std::string Type;
  std::string Title;
  JobStatus Status = JobStatus::kQueued;
  std::int64_t Progress = 0;
  std::string Message;
  std::string Ref;
  Time Created;
  Time Started;
  Time Finished;
  bool operator==(const Job&) const = default;
};

struct Incident : Base {
  olvenk::Time Time;
  std::string Source;
  std::string Severity;
  std::string Check;
  std::string Message;
  std::string Action;
  bool Resolved = false;
  bool operator==(const Incident&) const = default;
};

struct AuditEntry : Base {
  olvenk::Time Time;
  std::string Actor;
  std::string Action;
  std::string Target;
  std::string Details;
  bool operator==(const AuditEntry&) const = default;
};

struct BootFile {
  std::string Name;
  std::string Purpose;
  bool Present = false;
  std::int64_t Size = 0;
  bool operator==(const BootFile&) const = default;
};

// A listener or service the supervisor runs, and how it is doing.
struct SubsystemInfo {
  std::string Key;
  std::string Name;
  std::string State;  // "running", "failed", "stopped" (external services may report other words)
  std::string Error;
  std::string Hint;
  std::int64_t Restarts = 0;
  olvenk::Time Since;
  bool operator==(const SubsystemInfo&) const = default;
};

// A backup archive in the backup folder.
struct BackupInfo {
  std::string Name;
  std::int64_t Size = 0;
  olvenk::Time Time;  // the file's modification time
  bool operator==(const BackupInfo&) const = default;
};

// One health check's outcome, with what to do and what a repair did.
struct Check {
  std::string Key;
  std::string Name;
  CheckStatus Status = CheckStatus::kOK;
  std::string Message;
  std::string Fix;
  std::string Fixed;
  bool operator==(const Check&) const = default;
};

// What the open health route answers: ok is false only while the web server has failed.
struct HealthSummary {
  bool OK = true;
  std::map<std::string, std::string> Subsystems;  // each subsystem's state by its key
  std::int64_t Uptime = 0;                        // seconds since the program started
  std::string Version;
  bool operator==(const HealthSummary&) const = default;
};

// An IPv4 address of an interface of this computer that is up, with its network.
struct LocalIP {
  std::string Interface;
  std::string IP;
  std::string CIDR;  // "192.168.1.0/24"
  bool operator==(const LocalIP&) const = default;
};

}  // namespace olvenk::model
