// The outside hosts the application contacts, as configuration (tests point them at loopback).
#pragma once

#include <string>

#include "base/error.h"
#include "config/bootstrap.h"
#include "updates/feed/hosts.h"
#include "updates/feed/network.h"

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
  // The proxy and extra trusted CAs of every outbound request (notifications too).
  feed::Network network;
  // Where network.extraCAs came from ("" when there are none).
  std::string caFile;
};

// The bootstrap file's outbound settings over the public defaults (base addresses without a
// trailing "/"), with the CA file read. Fails with "config: outbound "caFile": %w" when that
// file cannot be read or holds no certificate.
Result<Outbound> OutboundFrom(const config::Outbound& o);
// Whether any outbound setting differs from the public defaults.
bool Customized(const Outbound& o);

}  // namespace olvenk::core
