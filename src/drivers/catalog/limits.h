// Fixed values of the vendor catalog readers.
#pragma once

namespace olvenk::catalog {

// Download base of Dell packs when the catalog's baseLocation is empty (the host Dell
// publishes its catalog and packs on); callers with another mirror pass their own.
inline constexpr const char* kDellDefaultBase = "https://downloads.dell.com";

}  // namespace olvenk::catalog
