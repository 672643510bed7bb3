// SecureBootEvidence: what the boot services saw of machines on the Secure Boot path (the loader
// handed out over DHCP, an image's Windows PE sent over TFTP), which a token-less check-in needs.
#pragma once

#include <chrono>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

#include "base/time.h"

namespace olvenk::core {

class SecureBootEvidence {
 public:
  // Remembers that the DHCP responder handed the Windows boot manager to the card mac (MAC text).
  void LoaderOffered(const std::string& mac, Time at);
  // Remembers that the TFTP server sent the whole of image imageID's boot.wim to address ip
  // (dotted IPv4 text). Any image counts: one image serves this path.
  void BootWimServed(const std::string& ip, const std::string& imageID, Time at);
  // A token-less check-in from mac at ip is backed by both: the loader offered to mac and a
  // boot.wim sent to ip, each within kSecureBootEvidenceLife before now (and not after it).
  bool Vouches(const std::string& mac, const std::string& ip, Time now) const;

 private:
  // One kind of evidence by key, newest record last. Holds at most kSecureBootEvidenceCap keys:
  // a flood of made-up MACs or addresses pushes out the oldest records, never grows the table.
  class Table {
   public:
    void Record(const std::string& key, Time at);
    // Whether key was recorded within the evidence life before now.
    bool Recent(const std::string& key, Time now) const;

   private:
    struct Entry {
      std::string key;
      Time at;
    };
    std::list<Entry> order_;  // oldest first
    std::unordered_map<std::string, std::list<Entry>::iterator> byKey_;
  };

  mutable std::mutex mu_;
  Table offers_;  // by MAC
  Table served_;  // by address
};

}  // namespace olvenk::core
