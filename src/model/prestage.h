// Prestage (an assignment made before a machine boots) and Batch (machines imaged together).
#pragma once

#include <string>

#include "base/time.h"
#include "model/base.h"

namespace olvenk::model {

struct Prestage : Base {
  std::string Serial;
  std::string MAC;
  std::string ClientID;
  std::string BuildID;
  std::string ComputerName;
  std::string BatchID;
  bool Used = false;
  Time Created;
  bool operator==(const Prestage&) const = default;
};

struct Batch : Base {
  std::string Name;
  std::string ClientID;
  std::string BuildID;
  std::string Mode;
  std::int64_t Count = 0;
  std::int64_t Joined = 0;
  bool Active = false;
  Time Created;
  bool operator==(const Batch&) const = default;
};

}  // namespace olvenk::model
