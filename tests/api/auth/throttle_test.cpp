// The sign-in throttle: one address in a row and at once, and many addresses at once.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/auth/throttle.h"

using namespace olvenk;
using namespace std::chrono_literals;

namespace {

const Time kT0 = Time::FromCivil(2026, 12, 15, 8, 0, 0, 0, 0);

// One attempt from ip that fails; the wait when it is refused.
std::optional<std::string> fail(auth::Throttle& th, const std::string& ip, const Time& t) {
  auto a = th.Begin(ip, t);
  if (!a) return auth::RoundedWait(a.error());
  a->Failed(t);
  return std::nullopt;
}

}  // namespace

TEST(Throttle, LocksFromTheFifthFailureInARow) {
  Time t = kT0;
  auth::Throttle th;
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(fail(th, "10.0.0.5", t)) << i;  // the fifth locks
  EXPECT_EQ(auth::RoundedWait(th.Begin("10.0.0.5", t.Add(1s)).error()), "59s");
  EXPECT_TRUE(th.Begin("10.0.0.6", t));  // another address
  t = t.Add(61s);
  EXPECT_FALSE(fail(th, "10.0.0.5", t));  // sixth: two minutes
  EXPECT_EQ(fail(th, "10.0.0.5", t), "2m0s");
  t = t.Add(3min);
  auto good = th.Begin("10.0.0.5", t);
  ASSERT_TRUE(good);
  good->Succeeded();
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(fail(th, "10.0.0.5", t)) << i;  // counted from the first again
  // An attempt that checked no password (a body that is not JSON) counts as nothing.
  { auto unread = th.Begin("10.0.0.5", t); }
  EXPECT_FALSE(fail(th, "10.0.0.5", t));
  EXPECT_EQ(fail(th, "10.0.0.5", t), "1m0s");
}

TEST(Throttle, ABurstFromOneAddressGetsNoMoreGuessesThanASequence) {
  for (int already : {0, 3}) {
    auth::Throttle th;
    for (int i = 0; i < already; ++i) ASSERT_FALSE(fail(th, "10.0.0.9", kT0));
    std::atomic<int> guesses{0};
    std::vector<std::thread> burst;
    for (int i = 0; i < 100; ++i) {
      burst.emplace_back([&] {
        auto a = th.Begin("10.0.0.9", kT0);
        if (!a) return;
        ++guesses;
        std::this_thread::sleep_for(5ms);  // the key derivation
        a->Failed(kT0);
      });
    }
    for (auto& t : burst) t.join();
    EXPECT_EQ(guesses.load(), 5 - already);
    EXPECT_EQ(fail(th, "10.0.0.9", kT0), "1m0s");
  }
}

TEST(Throttle, ManyAddressesFailingAtOnceShareOneAllowance) {
  auth::Throttle th;
  int admitted = 0;
  std::string wait;
  for (int i = 0; i < 30; ++i) {
    if (auto w = fail(th, "10.1.0." + std::to_string(i), kT0)) {
      if (wait.empty()) wait = *w;
    } else {
      ++admitted;
    }
  }
  EXPECT_EQ(admitted, 20);
  EXPECT_EQ(wait, "3s");
  // The allowance comes back at one attempt every three seconds.
  EXPECT_FALSE(fail(th, "10.1.1.1", kT0.Add(3s)));
  EXPECT_TRUE(fail(th, "10.1.1.2", kT0.Add(3s)));
  // Right passwords do not use it up.
  auth::Throttle fresh;
  for (int i = 0; i < 50; ++i) {
    auto a = fresh.Begin("10.2.0." + std::to_string(i), kT0);
    ASSERT_TRUE(a) << i;
    a->Succeeded();
  }
}
