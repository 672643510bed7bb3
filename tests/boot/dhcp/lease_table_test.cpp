// The lease table: filling the pool, expiry and takeover, renewal, pool changes, restored leases.
#include <gtest/gtest.h>

#include "boot/dhcp/lease_table.h"

namespace olvenk::dhcp {
namespace {

IPv4 ip(const char* text) { return *IPv4::Parse(text); }

// 10.0.0.10 to 10.0.0.13 without 10.0.0.11 (the server): three addresses.
const LeasePool kPool{ip("10.0.0.10").v, ip("10.0.0.13").v, ip("10.0.0.11").v};

std::optional<std::string> holder(const LeaseTable& t, const char* addr) {
  for (const auto& l : t.Snapshot()) {
    if (l.IP == ip(addr)) return l.MAC;
  }
  return std::nullopt;
}

TEST(LeaseTable, FillsThePoolThenTakesOverTheLeaseThatExpiredFirst) {
  LeaseTable t;
  EXPECT_EQ(t.Acquire("a", kPool, 0, 100), ip("10.0.0.10"));
  EXPECT_EQ(t.Acquire("b", kPool, 0, 300), ip("10.0.0.12"));
  EXPECT_EQ(t.Acquire("c", kPool, 0, 200), ip("10.0.0.13"));
  // Full while every lease runs.
  EXPECT_FALSE(t.Acquire("d", kPool, 99, 1000));
  // Once leases have run out, they go in the order they ran out; one still running is kept.
  struct Step {
    const char* mac;
    std::int64_t now;
    std::optional<IPv4> got;
  };
  const Step steps[] = {
      {"d", 250, ip("10.0.0.10")},  // a's ran out at 100
      {"e", 250, ip("10.0.0.13")},  // c's at 200
      {"f", 250, std::nullopt},     // b's runs until 300
      {"a", 250, std::nullopt},     // a has lost its address and gets no other
      {"f", 300, ip("10.0.0.12")},
  };
  for (const auto& s : steps)
    EXPECT_EQ(t.Acquire(s.mac, kPool, s.now, s.now + 1000), s.got) << s.mac << " at " << s.now;
  EXPECT_EQ(holder(t, "10.0.0.10"), "d");
  EXPECT_EQ(holder(t, "10.0.0.13"), "e");
  EXPECT_EQ(holder(t, "10.0.0.12"), "f");
  EXPECT_EQ(t.Size(), 3u);
}

TEST(LeaseTable, AClientKeepsItsAddressAndItsLeaseOnlyGrows) {
  LeaseTable t;
  ASSERT_EQ(t.Acquire("a", kPool, 0, 60), ip("10.0.0.10"));  // offered, held briefly
  auto v = t.Version();
  EXPECT_EQ(t.Acquire("a", kPool, 10, 1000), ip("10.0.0.10"));  // requested: leased
  EXPECT_GT(t.Version(), v);
  v = t.Version();
  // A later offer to the same client does not cut its lease short, and changes nothing.
  EXPECT_EQ(t.Acquire("a", kPool, 20, 80), ip("10.0.0.10"));
  EXPECT_EQ(t.Version(), v);
  EXPECT_EQ(t.Snapshot(), (std::vector<Lease>{{"a", ip("10.0.0.10"), 1000}}));
  // Long after its lease ran out, nobody else having needed the address, it is still its own.
  EXPECT_EQ(t.Acquire("a", kPool, 5000, 6000), ip("10.0.0.10"));
  EXPECT_EQ(t.Snapshot().front().Expires, 6000);
}

TEST(LeaseTable, ANewPoolDropsTheLeasesOutsideIt) {
  LeaseTable t;
  for (const char* mac : {"a", "b", "c"}) ASSERT_TRUE(t.Acquire(mac, kPool, 0, 1000));
  // The pool moves up by two and the server takes over 10.0.0.12 (b's).
  const LeasePool moved{ip("10.0.0.12").v, ip("10.0.0.15").v, ip("10.0.0.12").v};
  EXPECT_EQ(t.Acquire("c", moved, 0, 1000), ip("10.0.0.13"));  // c's address lies in both
  EXPECT_EQ(t.Acquire("b", moved, 0, 1000), ip("10.0.0.14"));
  EXPECT_EQ(t.Acquire("a", moved, 0, 1000), ip("10.0.0.15"));
  EXPECT_FALSE(t.Acquire("d", moved, 0, 1000));
  EXPECT_EQ(t.Size(), 3u);
  // An empty pool hands out nothing and leaves the table alone.
  EXPECT_FALSE(t.Acquire("d", LeasePool{ip("10.0.0.20").v, ip("10.0.0.10").v}, 0, 1000));
  EXPECT_EQ(t.Size(), 3u);
}

TEST(LeaseTable, RestoredLeasesAreKeptFromOtherClients) {
  LeaseTable t;
  const std::vector<Lease> saved = {
      {"00:00:00:00:00:02", ip("10.0.0.12"), 500},
      {"00:00:00:00:00:01", ip("10.0.0.10"), 900},
      {"00:00:00:00:00:03", ip("10.0.0.12"), 950},  // the same address again: skipped
      {"00:00:00:00:00:01", ip("10.0.0.13"), 990},  // the same client again: skipped
  };
  t.Restore(saved);
  EXPECT_EQ(t.Snapshot(), (std::vector<Lease>{saved[0], saved[1]}));
  // The one free address goes to the first newcomer, the next waits for the first expiry.
  EXPECT_EQ(t.Acquire("00:00:00:00:00:09", kPool, 100, 1000), ip("10.0.0.13"));
  EXPECT_FALSE(t.Acquire("00:00:00:00:00:0a", kPool, 100, 1000));
  EXPECT_EQ(t.Acquire("00:00:00:00:00:01", kPool, 100, 1000), ip("10.0.0.10"));
  EXPECT_EQ(t.Acquire("00:00:00:00:00:0a", kPool, 500, 1000), ip("10.0.0.12"));
}

}  // namespace
}  // namespace olvenk::dhcp
