// SecureBootEvidence: what the boot services saw of machines on the Secure Boot path (the loader
// handed out over DHCP, an image's Windows PE sent over TFTP), which a token-less check-in needs.
#pragma once

#include <mutex>
#include <string>

#include "base/recent_map.h"
#include "base/time.h"

namespace olvenk::core {

class SecureBootEvidence {
 public:
  SecureBootEvidence();

  // Remembers that the DHCP responder handed the Windows boot manager to the card mac (MAC text).
  void LoaderOffered(const std::string& mac, Time at);
  // Remembers that the TFTP server sent the whole of image imageID's boot.wim to address ip
  // (dotted IPv4 text). Any image counts: one image serves this path.
  void BootWimServed(const std::string& ip, const std::string& imageID, Time at);
  // A token-less check-in from mac at ip is backed by both: the loader offered to mac and a
  // boot.wim sent to ip, each within kSecureBootEvidenceLife before now (and not after it).
  bool Vouches(const std::string& mac, const std::string& ip, Time now) const;

 private:
  // The time of the newest record by MAC, and by address. Each holds at most
  // kSecureBootEvidenceCap keys: a flood of made-up MACs or addresses pushes out the oldest
  // records, never grows the table.
  mutable std::mutex mu_;
  RecentMap<Time> offers_, served_;
};

}  // namespace olvenk::core
