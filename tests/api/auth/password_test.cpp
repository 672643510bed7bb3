/*
 * Checks password hashing and sign-in sessions through their public calls. A new hash is taken
 * apart field by field and then checked against right and wrong passwords, while stored strings
 * with a fixed salt pin the format. Sessions are driven by times passed in, so twelve hours go by
 * without waiting.
 */
#include <gtest/gtest.h>

#include "api/auth/password.h"
#include "api/auth/sessions.h"

using namespace olvenk;
using namespace std::chrono_literals;

TEST(Password, HashShapeAndCheck) {
  auto h = auth::HashPassword("correct horse");
  ASSERT_TRUE(h);
  auto parts = std::vector<std::string>();
  std::string s = *h;
  ASSERT_TRUE(s.starts_with("pbkdf2-sha256$600000$"));
  // The prefix is 21 characters (13 for the scheme, 6 for the count, two dollar signs), so the
  // salt starts at offset 21.
  auto salt = s.substr(21, s.find('$', 21) - 21);
  auto key = s.substr(s.rfind('$') + 1);
  // Unpadded base64 turns 16 bytes into 22 characters and 32 bytes into 43.
  EXPECT_EQ(salt.size(), 22u);
  EXPECT_EQ(key.size(), 43u);
  EXPECT_TRUE(auth::CheckPassword("correct horse", *h));
  EXPECT_FALSE(auth::CheckPassword("correct horsE", *h));
  EXPECT_NE(*auth::HashPassword("correct horse"), *h);  // fresh salt

  EXPECT_EQ(auth::HashPassword("7 chars").error().Message(), "Use at least 8 characters");
  EXPECT_TRUE(auth::HashPassword("\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"));  // 3 characters, 9 bytes
}

TEST(Password, StoredHashVariants) {
  // Fixed salt "c2GkqXEyiONkVWb3a5OeeO" (saltsaltsaltsalt) with 1,000 iterations of "password1":
  // computed independently with Python's hashlib.pbkdf2_hmac.
  const std::string good = "pbkdf2-sha256$1000$c2GkqXEyiONkVWb3a5OeeO$eUQkKFYuuSyvHUvLihrjcjciK5YEWMJ62FRs0ZWST7A";
  EXPECT_TRUE(auth::CheckPassword("password1", good));
  for (const std::string& bad :
       {std::string("pbkdf2-sha256$999$c2GkqXEyiONkVWb3a5OeeO$eUQkKFYuuSyvHUvLihrjcjciK5YEWMJ62FRs0ZWST7A"),
        std::string("pbkdf2-sha512$1000$c2GkqXEyiONkVWb3a5OeeO$eUQkKFYuuSyvHUvLihrjcjciK5YEWMJ62FRs0ZWST7A"),
        std::string("pbkdf2-sha256$1000$c2GkqXEyiONkVWb3a5OeeO"),
        std::string("pbkdf2-sha256$1000$c2GkqXEyiONkVWb3a5OeeO$eUQkKFYuuSyvHUvLihrjcjciK5YEWMJ62FRs0ZWST7A$x"),
        std::string("pbkdf2-sha256$1000$c2GkqXEyiONkVWb3a5OeeO==$eUQkKFYuuSyvHUvLihrjcjciK5YEWMJ62FRs0ZWST7A"),
        std::string("pbkdf2-sha256$1000$c2GkqXEyiONkVWb3a5OeeO$"), std::string("")}) {
    EXPECT_FALSE(auth::CheckPassword("password1", bad)) << bad;
  }
}

TEST(Sessions, ExpireAfterTwelveHours) {
  Time t0 = Time::FromCivil(2026, 12, 15, 8, 0, 0, 0, 0);
  auth::Sessions s;
  auto tok = s.Create(t0);
  EXPECT_EQ(tok.size(), 52u);
  EXPECT_TRUE(s.Valid(tok, t0.Add(12h)));
  // This failing call must come before the next one: it removes the session, which at t0 would
  // otherwise still be in date.
  EXPECT_FALSE(s.Valid(tok, t0.Add(12h + 1s)));
  EXPECT_FALSE(s.Valid(tok, t0));  // removed when presented expired
  auto other = s.Create(t0);
  // Checked at its own creation time, so only Clear can explain the refusal.
  s.Clear();
  EXPECT_FALSE(s.Valid(other, t0));
}
