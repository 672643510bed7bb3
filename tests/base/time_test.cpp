/*
 * Checks the text forms of times, durations and errors. Times are mostly tested as round trips:
 * text is parsed, written again and compared, so the parser and the writer must agree on
 * fractions, offsets and limits. Comparing with == includes the offset, while Equal looks only at
 * the instant.
 */
#include <gtest/gtest.h>

#include "base/error.h"
#include "base/time.h"

using namespace olvenk;
using namespace std::chrono_literals;

TEST(Time, RFC3339Text) {
  struct Case {
    Time t;
    const char* want;
  } cases[] = {
      {Time(), "0001-01-01T00:00:00Z"},
      {Time::FromUnix(0), "1970-01-01T00:00:00Z"},
      {Time::FromCivil(2024, 5, 1, 13, 45, 0, 0, 2 * 3600), "2024-05-01T13:45:00+02:00"},
      {Time::FromCivil(2024, 5, 1, 13, 45, 0, 120000000, -(5 * 3600 + 30 * 60)), "2024-05-01T13:45:00.12-05:30"},
      {Time::FromCivil(2000, 2, 29, 23, 59, 59, 1, 0), "2000-02-29T23:59:59.000000001Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.t.RFC3339(), c.want);
    auto back = Time::Parse(c.want);
    ASSERT_TRUE(back) << c.want;
    EXPECT_EQ(*back, c.t) << c.want;
  }
  // A default Time is the start of year 1, not the Unix epoch, so FromUnix(0) is a different
  // value.
  EXPECT_TRUE(Time().IsZero());
  EXPECT_FALSE(Time::Parse("2024-05-01 13:45:00Z"));
  EXPECT_FALSE(Time::Parse("2024-13-01T13:45:00Z"));
  EXPECT_FALSE(Time::Parse("2024-05-01T13:45:00"));
}

// The first case has a bad day and a bad offset and reports the day, so the day is checked first.
// A leap second is accepted, but at the end of 9999 it would run into year 10000 and is refused
// for its year.
TEST(Time, ParseRefusesFieldsOutOfRange) {
  struct Case {
    const char* text;
    const char* why;  // end of the error text; nullptr: accepted
  } cases[] = {
      {"2026-04-31T16:30:03.3+99:65", "day out of range"},
      {"2026-04-30T16:30:03.3+99:65", "offset out of range"},
      {"2026-04-30T16:30:03+24:00", "offset out of range"},
      {"2026-04-30T16:30:03-05:60", "offset out of range"},
      {"2026-04-30T16:30:03+23:59", nullptr},
      {"2026-04-30T16:30:03-23:59", nullptr},
      {"2023-02-29T00:00:00Z", "day out of range"},
      {"2024-02-29T00:00:00Z", nullptr},
      {"1900-02-29T00:00:00Z", "day out of range"},
      {"2000-02-29T00:00:00Z", nullptr},
      {"2024-00-10T00:00:00Z", "month out of range"},
      {"2024-05-10T24:00:00Z", "hour out of range"},
      {"2024-05-10T23:60:00Z", "minute out of range"},
      {"2024-05-10T23:59:61Z", "second out of range"},
      {"2016-12-31T23:59:60Z", nullptr},  // a leap second
      {"9999-12-31T23:59:60Z", "year out of range"},
      {"9999-12-31T23:59:59.999999999-23:59", nullptr},
      {"0000-01-01T00:00:00+23:59", nullptr},
  };
  for (const auto& c : cases) {
    auto t = Time::Parse(c.text);
    if (!c.why) {
      // The streamed text is evaluated only when the check fails, so error() is not called on a
      // successful result.
      EXPECT_TRUE(t) << c.text << ": " << t.error().Message();
      continue;
    }
    ASSERT_FALSE(t) << c.text << " was accepted as " << t->RFC3339();
    EXPECT_EQ(t.error().Message(), fmt::format("parsing time \"{}\": {}", c.text, c.why));
  }
}

// Covers input that cannot be written back letter for letter, such as ten fraction digits or a
// lower-case "t" and "z". The value must survive, not the spelling.
TEST(Time, EveryAcceptedTimeWritesTextThatParsesBackEqual) {
  const char* accepted[] = {"2016-12-31T23:59:60+01:00", "9999-12-31T23:59:59.999999999-23:59",
                            "0000-01-01T00:00:00+23:59", "2024-05-01T13:45:00.1234567891-00:00",
                            "2024-05-01t13:45:00z"};
  for (const char* text : accepted) {
    auto t = Time::Parse(text);
    ASSERT_TRUE(t) << text;
    auto back = Time::Parse(t->RFC3339());
    ASSERT_TRUE(back) << text << " was written as " << t->RFC3339();
    EXPECT_EQ(*back, *t) << text;
  }
  // Offsets that RFC 3339 cannot carry, made in code: the same instant, written in UTC.
  for (std::int32_t off : {100 * 3600, -(24 * 3600), 561, -3600 - 1}) {
    // RFC 3339 offsets have hours below 24 and whole minutes. 100 hours and -24 hours are too
    // large, while 561 seconds (9 min 21 s) and -3601 seconds leave odd seconds.
    Time t = Time::FromUnix(1700000000, 5, off);
    auto back = Time::Parse(t.RFC3339());
    ASSERT_TRUE(back) << off << ": " << t.RFC3339();
    EXPECT_TRUE(back->Equal(t)) << t.RFC3339();
    EXPECT_EQ(back->Offset(), 0);
  }
}

TEST(Time, ArithmeticAcrossOffsets) {
  Time a = Time::FromCivil(2024, 1, 1, 0, 0, 0, 0, 3600);
  Time b = Time::FromCivil(2023, 12, 31, 23, 0, 0, 0, 0);
  EXPECT_TRUE(a.Equal(b));
  EXPECT_NE(a, b);  // same instant, other offset
  EXPECT_EQ(a.Add(90min).Sub(a), 90min);
  EXPECT_EQ(a.Add(-1ns).RFC3339(), "2023-12-31T23:59:59.999999999+01:00");
  // Date uses the value's own offset, so one instant gives two different dates here.
  EXPECT_EQ(a.Date(), "2024-01-01");
  EXPECT_EQ(b.Date(), "2023-12-31");
}

// Larger units keep their zero parts, as in "1h0m0s", while times below a second move to ms, µs or
// ns. The bytes C2 B5 are the micro sign in UTF-8.
TEST(Duration, GoText) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* want;
  } cases[] = {{0s, "0s"},       {2s, "2s"},       {64s, "1m4s"},         {3600s, "1h0m0s"},
               {1500ms, "1.5s"}, {250ms, "250ms"}, {10us, "10\xC2\xB5s"}, {7ns, "7ns"},
               {-2s, "-2s"}};
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want);
}

TEST(Error, WrapKeepsErrnoAndTag) {
  static const ErrorTag tag{"not found"};
  Error base = Error::Tagged(tag);
  Error wrapped = Error::Wrap("load clients", Error::Wrap("read", base));
  EXPECT_EQ(wrapped.Message(), "load clients: read: not found");
  // The tag is still found through two layers of wrapping, so callers can test for it without
  // reading the message.
  EXPECT_TRUE(wrapped.Is(tag));
  Error sys = Error::System("open /x", 2);
  EXPECT_EQ(sys.Message(), "open /x: no such file or directory");
  EXPECT_EQ(Error::Wrap("create", sys).SysErrno(), 2);
}

TEST(Error, QuoteEscapes) {
  EXPECT_EQ(Quote("serve"), "\"serve\"");
  EXPECT_EQ(Quote("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\x01\"");
}
