// The agent protocol: the records the server and its two agents exchange (plans, check-in,
// choices, progress and completion reports) and the agents' configuration files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/app.h"
#include "model/build.h"
#include "model/device.h"

namespace olvenk::model {

// A file the server offers an agent: a path on the server, the name to store it under, its
// SHA-256 (empty: not known, not checked), its size and, for driver archives, how to unpack it.
struct AgentFileRef {
  std::string URL;
  std::string FileName;
  std::string SHA256;
  std::int64_t Size = 0;
  std::string Extract;
  bool operator==(const AgentFileRef&) const = default;
};

// A disk a technician confirmed for erasing on the dashboard: its number, and the serial number
// the machine reported for it, or its exact size when it reported none. A confirmation holds only
// for the disk that still matches.
struct ConfirmedDisk {
  std::int64_t Index = -1;
  std::string Serial;
  std::int64_t SizeBytes = 0;
  bool operator==(const ConfirmedDisk&) const = default;
  // Whether this confirmation names the disk as the machine reports it now: the same number, and
  // the same serial number or, for a disk that reports none, the same exact size.
  bool Names(const Disk& d) const;
};

// The reply of GET /api/agent/session: what the WinPE agent does next.
struct WinPEPlan {
  std::string Status;  // "waiting", "queued", "ready", "done", "failed", "cancelled" or "error"
  std::string Message;
  std::string DeploymentID;
  std::string ComputerName;
  std::string ClientName;
  std::string BuildName;
  std::optional<AgentFileRef> Image;
  std::int64_t EditionIndex = 0;
  // The disk the build names; -1 lets the agent choose.
  std::int64_t DiskIndex = -1;
  // The disk may be erased only after a confirmation.
  bool ConfirmDisk = false;
  // The disk the dashboard confirmed, when it named one.
  std::optional<model::ConfirmedDisk> ConfirmedDisk;
  std::string Unattend;
  std::optional<AgentFileRef> Drivers;
  std::optional<AgentFileRef> Firstboot;
  std::string Arch;
  bool operator==(const WinPEPlan&) const = default;
};

// One application of the first-boot plan, in install order.
struct FirstbootApp {
  std::string ID;
  std::string Name;
  std::string Version;
  AgentFileRef File;
  std::string Type;
  std::string Args;
  std::vector<std::int64_t> SuccessCodes;
  std::string Reboot;
  model::Detection Detection;
  std::int64_t TimeoutMinutes = 0;
  std::string OfficeXML;
  bool operator==(const FirstbootApp&) const = default;
};

// The reply of GET /api/agent/firstboot.
struct FirstbootPlan {
  std::string DeploymentID;
  std::string ComputerName;
  std::vector<FirstbootApp> Apps;
  std::vector<Script> Scripts;
  model::Tweaks Tweaks;
  std::string Finish;
  std::optional<AgentFileRef> DriverMSI;
  bool operator==(const FirstbootPlan&) const = default;
};

// The body of POST /api/agent/hello.
struct HelloRequest {
  std::string BootToken;
  model::Hardware Hardware;
  bool operator==(const HelloRequest&) const = default;
};

// The reply of POST /api/agent/hello.
struct HelloReply {
  std::string DeploymentID;
  std::string Token;
  std::string Status;
  bool operator==(const HelloReply&) const = default;
};

// The deployment's status after an agent's request (leave, progress, complete).
struct AgentStatus {
  std::string Status;
  bool operator==(const AgentStatus&) const = default;
};

// The reply of GET /api/agent/session when no plan can be made: status "error" and why.
struct AgentSessionError {
  std::string Status;
  std::string Message;
  bool operator==(const AgentSessionError&) const = default;
};

// 409 to an agent: the deployment is no longer in a state the request can act on.
struct AgentConflict {
  std::string Error;
  std::string Status;  // the deployment's status now
  bool operator==(const AgentConflict&) const = default;
};

// The reply of POST /api/agent/select: the deployment's status and the name the machine gets.
struct SelectReply {
  std::string Status;
  std::string ComputerName;
  bool operator==(const SelectReply&) const = default;
};

// The reply of GET /api/agent/choices: clients with their builds, for choosing at the machine.
struct ChoiceBuild {
  std::string ID;
  std::string Name;
  bool operator==(const ChoiceBuild&) const = default;
};
struct ChoiceClient {
  std::string ID;
  std::string Name;
  std::string Code;
  std::vector<ChoiceBuild> Builds;
  bool operator==(const ChoiceClient&) const = default;
};
struct AgentChoices {
  std::vector<ChoiceClient> Clients;
  bool operator==(const AgentChoices&) const = default;
};

// The body of POST /api/agent/select; an empty computer name asks for the client's pattern.
struct SelectRequest {
  std::string ClientID;
  std::string BuildID;
  std::string ComputerName;
  bool operator==(const SelectRequest&) const = default;
};

// The body of POST /api/agent/progress. Progress -1 carries no value; Status and Log are left
// out when empty.
struct ProgressReport {
  std::string Step;
  std::string State;
  std::int64_t Progress = -1;
  std::string Message;
  std::string Status;
  std::vector<std::string> Log;
  bool operator==(const ProgressReport&) const = default;
};

// The body of POST /api/agent/complete.
struct CompleteReport {
  bool Success = false;
  std::string Message;
  std::string BitLockerKey;
  std::string WindowsBuild;
  std::vector<std::string> MissingDrivers;
  bool operator==(const CompleteReport&) const = default;
};

// "olvenk.json", handed to Windows PE with the agent: the server's address, the boot session
// token and the booting MAC.
struct AgentConfig {
  std::string Server;
  std::string BootToken;
  std::string MAC;
  bool operator==(const AgentConfig&) const = default;
};

// "deploy.json", written by the WinPE agent for the first-boot agent: the server's address and
// the deployment's agent token.
struct DeployConfig {
  std::string Server;
  std::string Token;
  bool operator==(const DeployConfig&) const = default;
};

}  // namespace olvenk::model
