// PBKDF2 through OpenSSL.
#include "api/auth/password.h"

#include <charconv>

#include <openssl/evp.h>

#include "base/strings.h"
#include "platform/random.h"
#include "secret/box.h"

namespace olvenk::auth {
namespace {

// Creates and checks password hashes stored as four fields separated by dollar signs. Both
// directions share one key derivation; checking takes the iteration count, salt and key length
// from the stored text, so hashes made with another count at or above the minimum still verify.
std::string derive(std::string_view password, std::string_view salt, int iterations, std::size_t len) {
  std::string key(len, '\0');
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                    reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), iterations,
                    EVP_sha256(), static_cast<int>(len), reinterpret_cast<unsigned char*>(key.data()));
  return key;
}

}  // namespace

Result<std::string> HashPassword(std::string_view password) {
  if (password.size() < 8) return Fail("Use at least 8 characters");
  auto salt = platform::RandomString(16);
  if (!salt) return std::unexpected(salt.error());
  std::string key = derive(password, *salt, kIterations, 32);
  return fmt::format("pbkdf2-sha256${}${}${}", kIterations, secret::Base64Raw(*salt), secret::Base64Raw(key));
}

bool CheckPassword(std::string_view password, std::string_view hash) {
  auto fields = Split(hash, "$");
  if (fields.size() != 4 || fields[0] != "pbkdf2-sha256") return false;
  int iterations = 0;
  const std::string& it = fields[1];
  auto [end, ec] = std::from_chars(it.data(), it.data() + it.size(), iterations);
  // The whole field must be a number: "600000x" stops at the x and is refused.
  if (ec != std::errc() || end != it.data() + it.size() || iterations < kMinIterations) return false;
  auto salt = secret::DecodeBase64Raw(fields[2], false);
  auto want = secret::DecodeBase64Raw(fields[3], false);
  // An empty key must be refused, since the loop below would compare nothing and accept every
  // password.
  if (!salt || !want || want->empty()) return false;
  std::string got = derive(password, *salt, iterations, want->size());
  // Collects the differing bits of all bytes without stopping at the first mismatch; zero means
  // equal.
  unsigned char acc = 0;
  for (std::size_t i = 0; i < want->size(); ++i) {
    acc |= static_cast<unsigned char>(got[i] ^ (*want)[i]);
  }
  return acc == 0;
}

}  // namespace olvenk::auth
