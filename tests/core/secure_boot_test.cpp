#include <chrono>
#include <optional>
#include <string>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "core/boot/limits.h"
#include "core/boot/secure_boot.h"

using namespace olvenk;
using namespace std::chrono_literals;

namespace {
const Time kNow = Time::FromUnix(1'750'000'000);
const std::string kMAC = "52:54:00:12:34:56";
const std::string kIP = "10.0.0.50";
}  // namespace

TEST(SecureBootEvidence, BothRecordsOfTheSameBootWithinFourHours) {
  using Ago = std::optional<std::chrono::seconds>;  // how long before the check-in; nullopt: never
  struct Case {
    const char* name;
    Ago offer, served;
    std::string mac, ip;  // of the check-in
    bool want;
  } cases[] = {
      {"both just now", 0s, 0s, kMAC, kIP, true},
      {"both at the edge of four hours", 4h, 4h, kMAC, kIP, true},
      {"offer a second too old", 4h + 1s, 1min, kMAC, kIP, false},
      {"boot.wim a second too old", 1min, 4h + 1s, kMAC, kIP, false},
      {"no offer", std::nullopt, 1min, kMAC, kIP, false},
      {"no boot.wim", 1min, std::nullopt, kMAC, kIP, false},
      {"another card", 1min, 1min, "52:54:00:12:34:57", kIP, false},
      {"another address", 1min, 1min, kMAC, "10.0.0.51", false},
      {"no MAC", 1min, 1min, "", kIP, false},
      {"offer stamped after the check-in", -1min, 0s, kMAC, kIP, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::SecureBootEvidence ev;
    if (c.offer) ev.LoaderOffered(kMAC, kNow.Add(-*c.offer));
    if (c.served) ev.BootWimServed(kIP, "img1", kNow.Add(-*c.served));
    EXPECT_EQ(ev.Vouches(c.mac, c.ip, kNow), c.want);
  }
}

TEST(SecureBootEvidence, ALaterBootRenewsTheRecord) {
  core::SecureBootEvidence ev;
  ev.LoaderOffered(kMAC, kNow.Add(-5h));
  ev.BootWimServed(kIP, "img1", kNow.Add(-5h));
  EXPECT_FALSE(ev.Vouches(kMAC, kIP, kNow));
  ev.LoaderOffered(kMAC, kNow.Add(-10min));
  ev.BootWimServed(kIP, "img1", kNow.Add(-5min));
  EXPECT_TRUE(ev.Vouches(kMAC, kIP, kNow));
}

TEST(SecureBootEvidence, AFloodOfMadeUpCardsPushesOutTheOldestOnly) {
  core::SecureBootEvidence ev;
  ev.LoaderOffered(kMAC, kNow);
  ev.BootWimServed(kIP, "img1", kNow);
  auto fake = [](std::size_t i) {
    return fmt::format("02:00:{:02x}:{:02x}:{:02x}:00", i >> 16 & 255, i >> 8 & 255, i & 255);
  };
  // The table's room less one: the real card is still there...
  for (std::size_t i = 0; i + 1 < core::kSecureBootEvidenceCap; ++i) ev.LoaderOffered(fake(i), kNow);
  EXPECT_TRUE(ev.Vouches(kMAC, kIP, kNow));
  // ...and a renewed record moves it to the newest end, so the flood takes the others first.
  ev.LoaderOffered(kMAC, kNow);
  ev.LoaderOffered(fake(core::kSecureBootEvidenceCap), kNow);
  EXPECT_TRUE(ev.Vouches(kMAC, kIP, kNow));
  EXPECT_FALSE(ev.Vouches(fake(0), kIP, kNow));
  // A flood as large as the table pushes it out; the addresses' table is a table of its own.
  for (std::size_t i = 0; i < core::kSecureBootEvidenceCap; ++i) ev.LoaderOffered(fake(i + 100000), kNow);
  EXPECT_FALSE(ev.Vouches(kMAC, kIP, kNow));
  EXPECT_TRUE(ev.Vouches(fake(100000), kIP, kNow));
}
