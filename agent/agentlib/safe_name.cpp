// SafeName: the shared name rule with the Windows device-name guard on top.
#include "agentlib/safe_name.h"

#include "agentlib/limits.h"
#include "agentlib/unzip.h"
#include "base/safe_name.h"

namespace olvenk::agentlib {

std::string SafeName(std::string_view name) {
  std::string out = SafeFileName(name, limits::kMaxNameBytes);
  if (IsDeviceName(out)) out = "_" + out;
  return out;
}

}  // namespace olvenk::agentlib
