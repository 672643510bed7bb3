// AES-256-GCM through OpenSSL's EVP interface.
#include "secret/box.h"

#include <filesystem>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "base/strings.h"
#include "platform/files.h"
#include "platform/random.h"

namespace olvenk::secret {
namespace {

// A sealed value is laid out as nonce, ciphertext, tag before encoding. The ciphertext is as long
// as the plain text, so 5 bytes become 12 + 5 + 16 = 33, or 44 base64 characters after the prefix.
constexpr int kNonce = 12;
constexpr int kTag = 16;

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string Base64Raw(std::string_view data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(data[k])); };
  for (; i + 3 <= data.size(); i += 3) {
    // Three bytes form one 24-bit number that is cut into four 6-bit indexes: "Man" is 0x4D616E,
    // giving 19, 22, 5, 46, which is "TWFu".
    std::uint32_t v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  // One leftover byte needs two characters and two need three, with the missing low bits zero and
  // no "=" added: "M" becomes "TQ".
  if (data.size() - i == 1) {
    std::uint32_t v = b(i) << 16;
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
  } else if (data.size() - i == 2) {
    std::uint32_t v = (b(i) << 16) | (b(i + 1) << 8);
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
  }
  return out;
}

Result<std::string> DecodeBase64Raw(std::string_view text, bool allowPadding) {
  if (allowPadding) {
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  }
  std::string out;
  std::uint32_t buf = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else return Failf("illegal base64 data at input byte {}", i);
    // Only the low bits counted by bits are still pending; older ones stay in buf until they shift
    // out and are masked off on output. For "TWFu" the count goes 6, 12, 10, 8, and a byte leaves
    // at each of the last three.
    buf = (buf << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      out.push_back(static_cast<char>((buf >> (bits - 8)) & 0xff));
      bits -= 8;
    }
  }
  // One leftover character cannot encode a byte.
  if (text.size() % 4 == 1) return Failf("illegal base64 data at input byte {}", text.size() - 1);
  return out;
}

Result<Box> Box::LoadOrCreate(const std::string& path) {
  auto data = platform::ReadFile(path);
  if (!data) {
    // Only a missing file leads to a new key. Any other read error is returned, because a replaced
    // key would leave everything sealed with the old one unreadable.
    if (!platform::IsNotExist(data.error())) return std::unexpected(data.error());
    auto key = platform::RandomString(32);
    if (!key) return std::unexpected(key.error());
    auto dir = std::filesystem::path(path).parent_path().string();
    if (!dir.empty()) {
      if (auto st = platform::MkdirAll(dir, 0700); !st) return std::unexpected(st.error());
    }
    if (auto st = platform::WriteFileSync(path, *key, 0600); !st) return std::unexpected(st.error());
    data = std::move(*key);
  }
  // A loaded and a new key both pass this check, which also keeps the copy below within the 32
  // bytes of key_.
  if (data->size() != 32) return Failf("secret key {} has the wrong length", path);
  Box b;
  std::copy(data->begin(), data->end(), b.key_.begin());
  return b;
}

Box Box::WithKey(const std::array<std::uint8_t, 32>& key) {
  Box b;
  b.key_ = key;
  return b;
}

std::string Box::Seal(std::string_view plain) const {
  if (plain.empty() || plain.starts_with(kPrefix)) return std::string(plain);
  std::string buf(kNonce + plain.size() + kTag, '\0');
  auto* p = reinterpret_cast<unsigned char*>(buf.data());
  // The nonce is drawn afresh for each call because GCM loses its protection when one repeats
  // under the same key. It fills the front of buf, where the cipher reads it through p; 12 bytes
  // is GCM's default length, so none is set.
  auto nonce = platform::RandomBytes(std::span(p, kNonce));
  Ctx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // The chain stops at the first failure, and its order matters: the tag can be read only after
  // the final step. It goes right behind the ciphertext.
  bool ok = nonce && ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_.data(), p) == 1 &&
            EVP_EncryptUpdate(ctx.get(), p + kNonce, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                              static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx.get(), p + kNonce + len, &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTag, p + kNonce + plain.size()) == 1;
  // Encryption with a valid key cannot fail short of the random source failing; a secret is
  // never stored in the clear, so that case leaves nothing at all.
  if (!ok) return std::string();
  return std::string(kPrefix) + Base64Raw(buf);
}

Result<std::string> Box::Open(std::string_view text) const {
  if (!text.starts_with(kPrefix)) return std::string(text);
  auto raw = DecodeBase64Raw(text.substr(kPrefix.size()));
  if (!raw) return std::unexpected(raw.error());
  if (raw->size() < static_cast<std::size_t>(kNonce)) return Fail("sealed value too short");
  const auto* p = reinterpret_cast<const unsigned char*>(raw->data());
  const char* wrong = "sealed value could not be decrypted (wrong key?)";
  // From 12 to 27 bytes there is a nonce but no room for a whole tag. This check also keeps the
  // subtraction below from wrapping; 28 bytes give a ctLen of 0.
  if (raw->size() < static_cast<std::size_t>(kNonce) + kTag) return Fail(wrong);
  std::size_t ctLen = raw->size() - kNonce - kTag;
  std::string plain(ctLen, '\0');
  Ctx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  // EVP_DecryptUpdate writes plain text before anything is verified. The tag is compared only in
  // EVP_DecryptFinal_ex, so it must be set before that step, and plain is returned only when the
  // whole chain succeeds.
  bool ok =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_.data(), p) == 1 &&
      EVP_DecryptUpdate(ctx.get(), out, &len, p + kNonce, static_cast<int>(ctLen)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTag, const_cast<unsigned char*>(p + kNonce + ctLen)) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), out + len, &len) == 1;
  if (!ok) return Fail(wrong);
  return plain;
}

std::string HashToken(std::string_view token) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), d);
  return HexEncode(std::string_view(reinterpret_cast<const char*>(d), sizeof d));
}

}  // namespace olvenk::secret
