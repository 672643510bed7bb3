// The bootstrap record: where the data and content folders are and which ports to use.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace olvenk::config {

// Where the program's outbound requests go ("outbound" in the file): every field is optional,
// and an empty one keeps the public default. A base address is scheme, host, optional port and
// optional path prefix; the fixed paths of each service are appended to it.
struct Outbound {
  std::string PackageFeedAPI;  // "packageFeedApi": the package repository's contents API
  std::string PackageFeedRaw;  // "packageFeedRaw": its raw files
  std::string Wimboot;         // "wimboot": the wimboot release download
  std::string DellCatalog;     // "dellCatalog": Dell's catalog (and packs its catalog names no base for)
  std::string HPCatalog;       // "hpCatalog"
  std::string LenovoCatalog;   // "lenovoCatalog"
  std::string CAFile;          // "caFile": PEM file of extra trusted CAs (absolute path)
  std::string Proxy;           // "proxy": HTTP(S) proxy; empty: the standard proxy variables apply
  bool operator==(const Outbound&) const = default;
  bool Empty() const { return *this == Outbound{}; }
};

// The keys of the "outbound" object with the field each one fills, in the order they are written.
struct OutboundKey {
  const char* key;
  std::string Outbound::*field;
  bool isBase;  // a base address (the others are the CA file and the proxy)
};
inline constexpr OutboundKey kOutboundKeys[] = {{"packageFeedApi", &Outbound::PackageFeedAPI, true},
                                                {"packageFeedRaw", &Outbound::PackageFeedRaw, true},
                                                {"wimboot", &Outbound::Wimboot, true},
                                                {"dellCatalog", &Outbound::DellCatalog, true},
                                                {"hpCatalog", &Outbound::HPCatalog, true},
                                                {"lenovoCatalog", &Outbound::LenovoCatalog, true},
                                                {"caFile", &Outbound::CAFile, false},
                                                {"proxy", &Outbound::Proxy, false}};

// Checks the form of every value: a base address is http:// or https://, a host, an optional port
// (1-65535) and an optional path, without credentials, query or fragment; the proxy is http:// or
// https://, a host and an optional port (credentials allowed); the CA file is an absolute path.
// Fails with "outbound %q: %s" naming the key.
Status CheckOutbound(const Outbound& o);

struct Bootstrap {
  std::string DataDir;
  std::string ContentDir;
  std::int64_t HTTPPort = 80;
  std::int64_t HTTPSPort = 443;  // 0 turns HTTPS off
  std::string ListenAddr;        // empty: all interfaces
  Outbound Out;                  // written only when a key is set
  bool operator==(const Bootstrap&) const = default;

  // The installation's twelve folders, in their fixed order.
  std::vector<std::string> Dirs() const;
  // Creates each folder of Dirs (mode 0755); stops at the first failure with "create %s: %w".
  Status EnsureDirs() const;
};

// OLVENK_CONFIG when set, otherwise /etc/olvenk/config.json.
std::string DefaultConfigPath();
// Data under /var/lib/olvenk/data, content under /var/lib/olvenk/content, ports 80 and 443.
Bootstrap DefaultBootstrap();
// Reads path over the defaults; a missing file is created with them. The record returned on
// error still holds the defaults overlaid with whatever was decoded. An "outbound" object with an
// unknown key or a value CheckOutbound refuses fails with "config %s: outbound %q: %s".
Result<Bootstrap> Load(const std::string& path, Bootstrap* partial = nullptr);
// Writes the record as two-space indented JSON through path + ".tmp" (mode 0644).
Status Save(const std::string& path, const Bootstrap& b);
// ":8080", or "" for port 80.
std::string PortSuffix(std::int64_t port);

}  // namespace olvenk::config
