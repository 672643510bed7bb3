// The outbound settings of the bootstrap file over their defaults.
#include "core/lifecycle/outbound.h"

namespace olvenk::core {

// Builds the outbound settings by laying the non-empty values of the bootstrap file over the
// defaults in Outbound, and tells whether a result differs from those defaults. A failed read of
// the CA file fails the whole call.
Result<Outbound> OutboundFrom(const config::Outbound& c) {
  Outbound o;
  auto base = [](const std::string& from, std::string& into) {
    if (from.empty()) return;
    into = from;
    while (into.size() > 1 && into.back() == '/') into.pop_back();
  };
  base(c.PackageFeedAPI, o.feedAPIBase);
  base(c.PackageFeedRaw, o.feedRawBase);
  base(c.Wimboot, o.wimbootBase);
  base(c.DellCatalog, o.dellCatalogBase);
  base(c.HPCatalog, o.hpCatalogBase);
  base(c.LenovoCatalog, o.lenovoCatalogBase);
  o.network.proxy = c.Proxy;
  if (!c.CAFile.empty()) {
    auto pem = feed::ReadCAFile(c.CAFile);
    if (!pem) return Wrapf(pem.error(), "config: outbound \"caFile\"");
    o.network.extraCAs = *pem;
    o.caFile = c.CAFile;
  }
  return o;
}

bool Customized(const Outbound& o) {
  // A default-constructed object supplies the values to compare with, so changed defaults need no
  // edit here.
  const Outbound d;
  return o.feedAPIBase != d.feedAPIBase || o.feedRawBase != d.feedRawBase || o.wimbootBase != d.wimbootBase ||
         o.dellCatalogBase != d.dellCatalogBase || o.hpCatalogBase != d.hpCatalogBase ||
         o.lenovoCatalogBase != d.lenovoCatalogBase || !o.network.proxy.empty() || !o.caFile.empty();
}

}  // namespace olvenk::core
