// The agents' side of the protocol records: decoding what the server sends (plans, check-in
// replies, choices) and encoding what the agents send, through the records' one JSON form, and
// the first-boot agent's state file.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "model/agent_protocol.h"
#include "model/deployment.h"

namespace olvenk::agentlib {

using model::AgentConfig;
using model::AgentFileRef;
using model::ChoiceBuild;
using model::ChoiceClient;
using model::CompleteReport;
using model::ConfirmedDisk;
using model::DeployConfig;
using model::FirstbootApp;
using model::FirstbootPlan;
using model::HelloReply;
using model::ProgressReport;
using model::WinPEPlan;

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

// Decoders fail with "the server's reply was not understood: %v" on text that is not JSON or a
// member of the wrong type; missing members keep their defaults.
Result<AgentConfig> DecodeAgentConfig(std::string_view text);
Result<DeployConfig> DecodeDeployConfig(std::string_view text);
std::string EncodeDeployConfig(const DeployConfig& c);
Result<WinPEPlan> DecodeWinPEPlan(std::string_view text);
Result<HelloReply> DecodeHello(std::string_view text);
Result<std::vector<ChoiceClient>> DecodeChoices(std::string_view text);
Result<FirstbootPlan> DecodeFirstbootPlan(std::string_view text);
std::string EncodeHello(std::string_view bootToken, const model::Hardware& hw);
std::string EncodeSelect(std::string_view clientID, std::string_view buildID, std::string_view computerName);
std::string EncodeConfirmedDisk(const ConfirmedDisk& d);
// "status" is left out when empty, and "log" when no lines wait.
std::string EncodeProgress(const ProgressReport& r);
std::string EncodeAppResult(const model::AppResult& r);
std::string EncodeComplete(const CompleteReport& r);
// state.json, indented with two spaces.
std::string EncodeState(const FirstbootState& s);
Result<FirstbootState> DecodeState(std::string_view text);

}  // namespace olvenk::agentlib
