/*
 * Checks how IPv4 addresses and networks are parsed, matched and classified, with malformed text
 * beside valid text.
 */
#include <gtest/gtest.h>

#include "base/ipv4.h"

using namespace olvenk;

TEST(IPv4, ParseAndNetworks) {
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "01.2.3.4", "1.2.3.-4", "a.b.c.d", "1.2.3.4 "}) {
    EXPECT_FALSE(IPv4::Parse(bad)) << bad;
  }
  EXPECT_EQ(IPv4::Parse("192.168.1.20")->String(), "192.168.1.20");
  auto net = IPv4Net::Parse("10.1.2.3/8");
  ASSERT_TRUE(net);
  EXPECT_EQ(net->String(), "10.0.0.0/8");
  EXPECT_TRUE(net->Contains(*IPv4::Parse("10.200.0.1")));
  EXPECT_FALSE(net->Contains(*IPv4::Parse("11.0.0.1")));
  EXPECT_TRUE(IPv4Net::Parse("0.0.0.0/0")->Contains(*IPv4::Parse("8.8.8.8")));
  for (const char* bad : {"10.0.0.0", "10.0.0.0/33", "10.0.0.0/", "word", "10.0.0.0/08"}) {
    EXPECT_FALSE(IPv4Net::Parse(bad)) << bad;
  }
  EXPECT_TRUE(IPv4::Parse("172.16.5.1")->IsPrivate());
  EXPECT_FALSE(IPv4::Parse("172.32.0.1")->IsPrivate());
  EXPECT_TRUE(IPv4::Parse("192.168.0.1")->IsPrivate());
  EXPECT_FALSE(IPv4::Parse("203.0.113.7")->IsPrivate());
  EXPECT_EQ(PrefixLength(0xffffff00u), 24);
  // A mask with a gap in its ones gives 0.
  EXPECT_EQ(PrefixLength(0xff00ff00u), 0);
}
