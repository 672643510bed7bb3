// BootAdmissions: the machines let in for one network boot on the Secure Boot path.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "base/recent_map.h"

namespace olvenk::dhcp {

// A boot's DHCP exchange takes several requests (DISCOVER, then REQUEST on port 67 or 4011, and
// their resends); the policy is asked at its first one and the rest follow that answer. A
// DISCOVER after the exchange was acknowledged starts the next boot, which is asked again.
// Holds at most kMaxAdmissions machines (the oldest go first). Safe from several threads.
class BootAdmissions {
 public:
  BootAdmissions();
  // Whether a request of this message type from mac belongs to a boot admitted within
  // kAdmissionSeconds before now (Unix seconds).
  bool Admitted(const std::string& mac, std::uint8_t type, std::int64_t now) const;
  // Lets mac's boot in from now.
  void Admit(const std::string& mac, std::int64_t now);
  // mac's exchange got its acknowledgement.
  void Acknowledged(const std::string& mac);

 private:
  struct Admission {
    std::int64_t since = 0;
    bool acked = false;
  };
  mutable std::mutex mu_;
  RecentMap<Admission> byMAC_;
};

}  // namespace olvenk::dhcp
