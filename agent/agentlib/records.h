// The agents' records and their JSON: configuration files, the plans they receive, the reports
// they send, and the first-boot agent's state file.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/app.h"
#include "model/build.h"
#include "model/deployment.h"
#include "model/device.h"

namespace olvenk::agentlib {

// A file the server offers: "url" (a path on the server), "fileName", "sha256", "size", "extract".
struct FileRef {
  std::string URL, FileName, SHA256;
  std::int64_t Size = 0;
  std::string Extract;
};

// "olvenk.json" in Windows PE: "server", "bootToken", "mac".
struct AgentConfig {
  std::string Server, BootToken, MAC;
};

// "deploy.json" for the first-boot agent: "server", "token".
struct DeployConfig {
  std::string Server, Token;
};

// The reply of GET /api/agent/session.
struct WinPEPlan {
  std::string Status, Message, DeploymentID, ComputerName, ClientName, BuildName;
  std::optional<FileRef> Image;
  std::int64_t EditionIndex = 0;
  std::int64_t DiskIndex = -1;
  bool ConfirmDisk = false;
  std::string Unattend;
  std::optional<FileRef> Drivers, Firstboot;
  std::string Arch;
};

// The reply of POST /api/agent/hello.
struct HelloReply {
  std::string DeploymentID, Token, Status;
};

// The reply of GET /api/agent/choices.
struct ChoiceBuild {
  std::string ID, Name;
};
struct ChoiceClient {
  std::string ID, Name, Code;
  std::vector<ChoiceBuild> Builds;
};

// One application of the first-boot plan.
struct FirstbootApp {
  std::string ID, Name, Version;
  FileRef File;
  std::string Type, Args;
  std::vector<std::int64_t> SuccessCodes;
  std::string Reboot;
  model::Detection Detection;
  std::int64_t TimeoutMinutes = 0;
  std::string OfficeXML;
};

// The reply of GET /api/agent/firstboot.
struct FirstbootPlan {
  std::string DeploymentID, ComputerName;
  std::vector<FirstbootApp> Apps;
  std::vector<model::Script> Scripts;
  model::Tweaks Tweaks;
  std::string Finish;
  std::optional<FileRef> DriverMSI;
};

// POST /api/agent/progress. The WinPE agent leaves out "status" when it is empty and "log" when
// no lines wait (sendEmpty false); the first-boot agent always sends both.
struct ProgressReport {
  std::string Step, State;
  std::int64_t Progress = -1;
  std::string Message, Status;
  std::vector<std::string> Log;
  bool sendEmpty = false;
};

// POST /api/agent/complete.
struct CompleteReport {
  bool Success = false;
  std::string Message, BitLockerKey, WindowsBuild;
  std::vector<std::string> MissingDrivers;
};

// "state.json" of the first-boot agent, members in this order: "plan" (as received, null before),
// "done", "scriptsDone", "tweaksDone", "rebootAtEnd", "reboots", "bitlocker", "driverMsi".
struct FirstbootState {
  std::string PlanJSON;  // the plan's text as received; empty before it was read
  FirstbootPlan Plan;
  std::map<std::string, bool> Done, ScriptsDone;
  bool TweaksDone = false, RebootAtEnd = false;
  std::int64_t Reboots = 0;
  std::string BitLocker;
  bool DriverMSI = false;
};

// Decoders fail with "the server's reply was not understood: %v" (or the JSON error for files)
// on text that is not JSON or a member of the wrong type; missing members keep their defaults.
Result<AgentConfig> DecodeAgentConfig(std::string_view text);
Result<DeployConfig> DecodeDeployConfig(std::string_view text);
std::string EncodeDeployConfig(const DeployConfig& c);
Result<WinPEPlan> DecodeWinPEPlan(std::string_view text);
Result<HelloReply> DecodeHello(std::string_view text);
Result<std::vector<ChoiceClient>> DecodeChoices(std::string_view text);
Result<FirstbootPlan> DecodeFirstbootPlan(std::string_view text);
std::string EncodeHello(std::string_view bootToken, const model::Hardware& hw);
std::string EncodeSelect(std::string_view clientID, std::string_view buildID, std::string_view computerName);
std::string EncodeProgress(const ProgressReport& r);
std::string EncodeAppResult(const model::AppResult& r);
std::string EncodeComplete(const CompleteReport& r);
// state.json, indented with two spaces.
std::string EncodeState(const FirstbootState& s);
Result<FirstbootState> DecodeState(std::string_view text);

}  // namespace olvenk::agentlib
