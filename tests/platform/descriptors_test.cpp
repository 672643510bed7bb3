// The open-file limit: raised from a lowered soft limit to the hard one.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "platform/descriptors.h"

using namespace olvenk;

TEST(Descriptors, RaiseGoesToTheHardLimit) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  if (before.rlim_max == RLIM_INFINITY || before.rlim_max < 512) GTEST_SKIP() << "hard limit unusable here";
  rlimit low = before;
  low.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  EXPECT_EQ(platform::OpenFileLimit(), 256u);
  auto raised = platform::RaiseOpenFileLimit();
  ASSERT_TRUE(raised) << raised.error().Message();
  EXPECT_EQ(*raised, before.rlim_max);
  EXPECT_EQ(platform::OpenFileLimit(), before.rlim_max);
  // Raised already: nothing changes.
  EXPECT_EQ(platform::RaiseOpenFileLimit().value_or(0), before.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &before);
}
