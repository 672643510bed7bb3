// The two services of an installation: name, display name, description and command word.
#pragma once

#include <array>

#include "svc/messages.h"

namespace olvenk::svc {

struct ServiceDef {
  const char* name;         // service name ("olvenk"); the systemd unit is name + ".service"
  const char* displayName;  // shown by the Windows service manager
  const char* description;
  const char* command;  // the program's command word the service runs
};

inline constexpr ServiceDef kServer{msg::kServerName, msg::kServerDisplay, msg::kServerDescription, "serve"};
inline constexpr ServiceDef kWatchdog{msg::kWatchdogName, msg::kWatchdogDisplay, msg::kWatchdogDescription, "watchdog"};
// In the order they are registered and started; stopping goes the other way.
inline constexpr std::array<ServiceDef, 2> kServices{kServer, kWatchdog};

}  // namespace olvenk::svc
