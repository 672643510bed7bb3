// The outside hosts the application contacts, as configuration (tests point them at loopback).
#pragma once

#include <string>

#include "updates/feed/hosts.h"

namespace olvenk::core {

// The wimboot project's release download location on the code-hosting service.
inline constexpr std::string_view kWimbootBase = "https://github.com";
inline constexpr std::string_view kWimbootPath = "/ipxe/wimboot/releases/latest/download/wimboot";

struct Outbound {
  std::string feedAPIBase = std::string(feed::kDefaultAPIBase);
  std::string feedRawBase = std::string(feed::kDefaultRawBase);
  std::string wimbootBase = std::string(kWimbootBase);
};

}  // namespace olvenk::core
