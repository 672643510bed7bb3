// Records of the server's own life: Job, Incident, AuditEntry, and BootFile (answers only).
#pragma once

#include <string>

#include "base/time.h"
#include "model/base.h"

namespace olvenk::model {

struct Job : Base {
  std::string Type;
  std::string Title;
  std::string Status;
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

}  // namespace olvenk::model
