// The admissions of Secure Boot path boots.
#include "boot/dhcp/boot_admissions.h"

#include "boot/dhcp/limits.h"
#include "boot/dhcp/packet.h"

namespace olvenk::dhcp {

BootAdmissions::BootAdmissions() : byMAC_(kMaxAdmissions) {}

bool BootAdmissions::Admitted(const std::string& mac, std::uint8_t type, std::int64_t now) const {
  std::lock_guard lk(mu_);
  const Admission* a = byMAC_.Find(mac);
  // A clock set back to before since ends the admission; an age of exactly kAdmissionSeconds still
  // counts.
  if (!a || now < a->since || now - a->since > kAdmissionSeconds) return false;
  // After the acknowledgement only a DISCOVER is turned down, so a resent REQUEST still passes.
  return !(a->acked && type == kDiscover);
}

void BootAdmissions::Admit(const std::string& mac, std::int64_t now) {
  std::lock_guard lk(mu_);
  byMAC_.Put(mac, Admission{now, false});
}

void BootAdmissions::Acknowledged(const std::string& mac) {
  std::lock_guard lk(mu_);
  // A mac without a record is ignored; no admission is made here.
  if (Admission* a = byMAC_.Find(mac)) a->acked = true;
}

}  // namespace olvenk::dhcp
