// LeaseTable: the cursor over never-used addresses, the expiry index and the takeover.
#include "boot/dhcp/lease_table.h"

namespace olvenk::dhcp {

// Hands out pool addresses while keeping three indexes in step: leases by MAC, owners by address,
// and (expiry, address) pairs in order. Acquire tries the client's own lease, then the cursor,
// then the earliest expiry. Restore forgets the pool, so the next Acquire goes through usePool,
// which drops leases that do not fit and restarts the cursor.
std::optional<IPv4> LeaseTable::Acquire(const std::string& mac, const LeasePool& pool, std::int64_t now,
                                        std::int64_t until) {
  if (pool.First > pool.Last) return std::nullopt;
  if (pool_ != pool) usePool(pool);
  if (auto it = byMAC_.find(mac); it != byMAC_.end()) {
    Held& h = it->second;
    if (until > h.expires) {
      // The set is ordered by expiry, so the pair is taken out under the old value before
      // h.expires changes, then added again.
      byExpiry_.erase({h.expires, h.addr});
      h.expires = until;
      byExpiry_.emplace(until, h.addr);
      ++version_;
    }
    return IPv4{h.addr};
  }
  while (next_ <= pool.Last) {
    const auto a = static_cast<std::uint32_t>(next_++);
    // Restored leases, or those kept across a pool change, can lie ahead of the cursor.
    if (a == pool.Skip || byAddr_.contains(a)) continue;
    insert(mac, a, until);
    return IPv4{a};
  }
  // If the earliest expiry is still ahead, so are all others. An expiry equal to now counts as run
  // out.
  if (byExpiry_.empty() || byExpiry_.begin()->first > now) return std::nullopt;
  const std::uint32_t a = byExpiry_.begin()->second;
  erase(byMAC_.find(*byAddr_.at(a)));
  insert(mac, a, until);
  return IPv4{a};
}

void LeaseTable::Restore(const std::vector<Lease>& leases) {
  byMAC_.clear();
  byAddr_.clear();
  byExpiry_.clear();
  pool_.reset();
  for (const auto& l : leases) {
    if (byMAC_.contains(l.MAC) || byAddr_.contains(l.IP.v)) continue;
    insert(l.MAC, l.IP.v, l.Expires);
  }
  ++version_;
}

std::vector<Lease> LeaseTable::Snapshot() const {
  std::vector<Lease> out;
  out.reserve(byExpiry_.size());
  for (const auto& [expires, addr] : byExpiry_) out.push_back({*byAddr_.at(addr), IPv4{addr}, expires});
  return out;
}

void LeaseTable::usePool(const LeasePool& pool) {
  pool_ = pool;
  next_ = pool.First;
  for (auto it = byMAC_.begin(); it != byMAC_.end();) {
    const std::uint32_t a = it->second.addr;
    // Stepping on first keeps the loop's iterator valid, since erase invalidates only the erased
    // element's.
    auto cur = it++;
    if (a < pool.First || a > pool.Last || a == pool.Skip) erase(cur);
  }
}

void LeaseTable::insert(const std::string& mac, std::uint32_t addr, std::int64_t expires) {
  auto [it, _] = byMAC_.emplace(mac, Held{addr, expires});
  // The pointer stays good when byMAC_ rehashes, because unordered_map does not move its elements.
  byAddr_.emplace(addr, &it->first);
  byExpiry_.emplace(expires, addr);
  ++version_;
}

void LeaseTable::erase(std::unordered_map<std::string, Held>::iterator it) {
  byExpiry_.erase({it->second.expires, it->second.addr});
  byAddr_.erase(it->second.addr);
  // This goes last: the two erasures above read their keys from this element.
  byMAC_.erase(it);
  ++version_;
}

}  // namespace olvenk::dhcp
