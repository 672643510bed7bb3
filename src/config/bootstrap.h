// The bootstrap record: where the data and content folders are and which ports to use.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace olvenk::config {

struct Bootstrap {
  std::string DataDir;
  std::string ContentDir;
  std::int64_t HTTPPort = 80;
  std::int64_t HTTPSPort = 443;  // 0 turns HTTPS off
  std::string ListenAddr;        // empty: all interfaces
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
// error still holds the defaults overlaid with whatever was decoded.
Result<Bootstrap> Load(const std::string& path, Bootstrap* partial = nullptr);
// Writes the record as two-space indented JSON through path + ".tmp" (mode 0644).
Status Save(const std::string& path, const Bootstrap& b);
// ":8080", or "" for port 80.
std::string PortSuffix(std::int64_t port);

}  // namespace olvenk::config
