// LeaseTable: full-mode leases by hardware address, with their expiry and the free addresses.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/ipv4.h"

namespace olvenk::dhcp {

// One client's hold on a pool address.
struct Lease {
  std::string MAC;  // MAC text of the hardware address
  IPv4 IP;
  // Unix seconds; from then on the address may go to another client.
  std::int64_t Expires = 0;
  bool operator==(const Lease&) const = default;
};

// The addresses leases come from: First to Last inclusive, without Skip (the server's own).
struct LeasePool {
  std::uint32_t First = 0, Last = 0;
  std::optional<std::uint32_t> Skip;
  bool operator==(const LeasePool&) const = default;
};

// Which client holds which address until when. A new client's address is found without
// walking the pool: addresses never handed out come from a cursor that only moves forward, and
// once those are gone the lease that ran out longest ago is taken over (an ordered index by
// expiry). A client whose lease ran out keeps its address until another client needs it.
// Not thread-safe: the responder holds its lock around every call.
class LeaseTable {
 public:
  // The address for mac, held at least until `until` (an earlier expiry moves there; a later
  // one stays): the one it holds when that lies in the pool, else a never-used one, else the
  // one whose lease expired first, as long as that expiry is not after now. nullopt when the
  // pool is empty (First after Last) or every address is held past now. A pool other than the
  // last one given drops the leases outside it and starts the cursor at its First.
  std::optional<IPv4> Acquire(const std::string& mac, const LeasePool& pool, std::int64_t now, std::int64_t until);

  // Replaces the whole table with leases (as DecodeLeases gives them: one per MAC and per
  // address; a later duplicate is skipped). The next Acquire sorts out the pool.
  void Restore(const std::vector<Lease>& leases);

  // Every lease, earliest expiry first.
  std::vector<Lease> Snapshot() const;
  std::size_t Size() const { return byMAC_.size(); }
  // Moves on with every change of the table, so a writer can tell whether it is behind.
  std::uint64_t Version() const { return version_; }

 private:
  struct Held {
    std::uint32_t addr;
    std::int64_t expires;
  };
  void usePool(const LeasePool& pool);
  void insert(const std::string& mac, std::uint32_t addr, std::int64_t expires);
  void erase(std::unordered_map<std::string, Held>::iterator it);

  std::unordered_map<std::string, Held> byMAC_;
  std::unordered_map<std::uint32_t, const std::string*> byAddr_;  // the owner's key in byMAC_
  std::set<std::pair<std::int64_t, std::uint32_t>> byExpiry_;
  std::optional<LeasePool> pool_;  // the pool next_ walks
  // The next address never handed out in pool_; every address of pool_ below it is held or
  // skipped. 64 bits so that a pool ending at 255.255.255.255 ends there.
  std::uint64_t next_ = 0;
  std::uint64_t version_ = 0;
};

}  // namespace olvenk::dhcp
