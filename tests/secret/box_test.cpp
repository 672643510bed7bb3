/*
 * Checks the sealing of secrets under a key that comes from a file or is handed over directly.
 * Sealing yields text with a prefix, and opening passes text without that prefix through, so
 * stored values may be plain or sealed. Damaged text, a foreign key and a key file of the wrong
 * length give errors.
 */
#include <filesystem>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "secret/box.h"
#include "testing/temp_dir.h"

using namespace olvenk;
using olvenk::testing::ReadText;
using olvenk::testing::TempDir;
using olvenk::testing::WriteText;

TEST(Box, SealAndOpen) {
  TempDir dir;
  auto box = secret::Box::LoadOrCreate(dir / "keys/secret.key");
  ASSERT_TRUE(box);
  EXPECT_EQ(box->Seal(""), "");
  std::string s1 = box->Seal("P@ssw0rd"), s2 = box->Seal("P@ssw0rd");
  EXPECT_TRUE(s1.starts_with("enc:v1:"));
  EXPECT_NE(s1, s2);
  // Sealing a sealed value returns it unchanged, so a record saved twice is not wrapped twice.
  EXPECT_EQ(box->Seal(s1), s1);
  EXPECT_EQ(*box->Open(s1), "P@ssw0rd");
  EXPECT_EQ(*box->Open("plain value"), "plain value");
  EXPECT_EQ(*box->Open(""), "");
  EXPECT_EQ(s1.find('='), std::string::npos);

  // The key persists: a second box opens what the first sealed.
  auto again = secret::Box::LoadOrCreate(dir / "keys/secret.key");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again->Open(s1), "P@ssw0rd");
  struct stat st;
  ASSERT_EQ(::stat((dir / "keys/secret.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
}

TEST(Box, DamagedOrForeignTextFailsToOpen) {
  auto box = secret::Box::WithKey({1});
  auto other = secret::Box::WithKey({2});
  std::string sealed = box.Seal("secret");
  std::string altered = sealed;
  // The prefix takes indexes 0 to 6, so index 10 is the fourth character of the payload. The swap
  // gives a different character that is still valid base64, so the decoding passes and the
  // decryption has to notice the change.
  altered[10] = altered[10] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(box.Open(altered));
  EXPECT_EQ(other.Open(sealed).error().Message(), "sealed value could not be decrypted (wrong key?)");
  EXPECT_EQ(box.Open("enc:v1:AAAA").error().Message(), "sealed value too short");
  EXPECT_FALSE(box.Open("enc:v1:**notbase64**"));
}

TEST(Box, WrongKeyLengthIsRefusedAndKept) {
  for (int len : {31, 33}) {
    TempDir dir;
    std::string key(static_cast<std::size_t>(len), 'k');
    WriteText(dir / "secret.key", key);
    auto box = secret::Box::LoadOrCreate(dir / "secret.key");
    ASSERT_FALSE(box);
    EXPECT_EQ(box.error().Message(), "secret key " + (dir / "secret.key") + " has the wrong length");
    // Replacing the file with a fresh key would make everything sealed under the old one
    // unreadable.
    EXPECT_EQ(ReadText(dir / "secret.key"), key);
  }
}

TEST(HashToken, IsSHA256Hex) {
  EXPECT_EQ(secret::HashToken(""), "e3b021cf675f0899c37facfd21ee4521f41936ef885fcc8988be15649731e707");
  EXPECT_EQ(secret::HashToken("abc"), "ba7636373b41d9e2f21ad155e806639ad2ece9a3b7841b1c721466f4d865d212");
}
