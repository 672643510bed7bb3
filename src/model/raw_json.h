// RawJSON: a member that already holds encoded JSON (an event's payload), written as it is.
#pragma once

#include <string>

namespace olvenk::model {

// One complete JSON value as text; empty stands for null. Encoding copies the text unchanged;
// decoding keeps the member's value re-serialized compactly.
struct RawJSON {
  std::string Text;
  bool operator==(const RawJSON&) const = default;
};

}  // namespace olvenk::model
