/*
 * Runs real child processes through platform::RunProcess and checks the result it hands back. A
 * non-zero exit, a timeout and a requested stop are all successful results, told apart by their
 * fields; a program that cannot be found gives an error instead. The options carry the input, the
 * time limit and the stop token.
 */
#include <chrono>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process.h"

using namespace olvenk;
using namespace std::chrono_literals;

TEST(Process, CapturesOutputAndStatus) {
  auto r = platform::RunProcess({"sh", "-c", "echo out; echo err >&2; exit 3"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exitCode, 3);
  EXPECT_EQ(r->out, "out\n");
  EXPECT_EQ(r->err, "err\n");

  // Arguments reach the program as they are, with no shell in between.
  auto echo = platform::RunProcess({"printf", "%s|", "a b", "$(id)", ";rm -rf /"});
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->out, "a b|$(id)|;rm -rf /|");

  platform::ProcessOptions in;
  // More than a Linux pipe holds by default (65536 bytes), so the input cannot be handed over in
  // one write before the child starts reading.
  in.stdinData = std::string(200000, 'z');
  auto wc = platform::RunProcess({"wc", "-c"}, in);
  ASSERT_TRUE(wc);
  EXPECT_EQ(wc->out, "200000\n");

  // A child that exits without reading its input leaves the caller standing.
  auto deaf = platform::RunProcess({"sh", "-c", "exec 0<&-; sleep 0.2"}, in);
  ASSERT_TRUE(deaf);
  EXPECT_EQ(deaf->exitCode, 0);
}

TEST(Process, MissingProgramTimeoutAndStop) {
  auto missing = platform::RunProcess({"olvenk-no-such-program"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().SysErrno(), ENOENT);

  platform::ProcessOptions t;
  t.timeout = 200ms;
  auto start = std::chrono::steady_clock::now();
  auto slow = platform::RunProcess({"sleep", "30"}, t);
  ASSERT_TRUE(slow);
  EXPECT_TRUE(slow->timedOut);
  // Left alone, the child would run for 30 s; the wide 5 s limit tolerates a slow machine and
  // still proves the timeout ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  std::stop_source src;
  platform::ProcessOptions s;
  s.stop = src.get_token();
  std::thread([&] {
    std::this_thread::sleep_for(100ms);
    src.request_stop();
  }).detach();
  auto stopped = platform::RunProcess({"sleep", "30"}, s);
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(stopped->stopped);
}
