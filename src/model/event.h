// Event: one change announced on the live event stream.
#pragma once

#include <string>

#include "base/time.h"
#include "model/raw_json.h"

namespace olvenk::model {

struct Event {
  std::string Type;
  std::string ID;  // may be empty
  olvenk::Time Time;
  RawJSON Data;  // the payload (a record's view), empty when there is none
  bool operator==(const Event&) const = default;
};

}  // namespace olvenk::model
