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
  // Scheme and host (and port) of each vendor's driver catalog, below which it sits at its
  // published path (core/driver_packs.h). Dell's is also the download base of packs when its
  // catalog names none.
  std::string dellCatalogBase = "https://downloads.dell.com";
  std::string hpCatalogBase = "https://hpia.hpcloud.hp.com";
  std::string lenovoCatalogBase = "https://download.lenovo.com";
};

}  // namespace olvenk::core
