// Deployment: one imaging run of one machine, with its steps and application results.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "model/agent_protocol.h"
#include "model/base.h"
#include "model/device.h"
#include "model/states.h"

namespace olvenk::model {

struct StepState {
  std::string Key;
  std::string Name;
  std::string Status;
  bool operator==(const StepState&) const = default;
};

struct AppResult {
  std::string AppID;
  std::string Name;
  std::string Version;
  std::string Status;
  std::int64_t ExitCode = 0;
  std::string Message;
  std::int64_t Seconds = 0;
  bool operator==(const AppResult&) const = default;
};

struct Deployment : Base {
  std::string DeviceID;
  model::Hardware Hardware;
  std::string ClientID;
  std::string BuildID;
  std::string BatchID;
  std::string ComputerName;
  DeploymentStatus Status = DeploymentStatus::kWaiting;
  std::string Message;
  std::int64_t Progress = 0;
  std::string StepKey;
  std::vector<StepState> Steps;
  std::vector<AppResult> Apps;
  std::int64_t DiskIndex = 0;
  bool DiskConfirmed = false;
  // The disk the confirmation names (dashboard or machine); absent for a pre-staged machine and
  // for a confirmation that named no disk.
  std::optional<model::ConfirmedDisk> ConfirmedDisk;
  std::string AssignedBy;
  std::string TokenHash;  // digest of the agent's bearer token
  // Digest of the token of a Windows PE that checked in after Windows was installed: it may read
  // the plan, and takes the run over (becoming TokenHash) only when it starts to act.
  std::string RestartTokenHash;
  std::string AdminPassword;  // sealed
  std::string BitLockerKey;   // sealed
  std::string DriverPackID;
  std::vector<std::string> MissingDrivers;
  std::string WindowsBuild;
  Time Created;
  Time Started;
  Time Updated;
  Time Finished;
  // When a technician took a failed run off the bench (the zero time: never); a later failure
  // (Finished after it) shows again.
  Time Dismissed;

  // True exactly for the waiting, ready, running and firstboot statuses.
  bool Active() const;
  bool operator==(const Deployment&) const = default;
};

}  // namespace olvenk::model
