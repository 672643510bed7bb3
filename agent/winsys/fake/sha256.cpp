// Sha256 over OpenSSL's EVP digest, for the native build.
#include "winsys/sha256.h"

#include <openssl/evp.h>

#include "base/strings.h"

namespace olvenk::winsys {

// Hashes a stream through an OpenSSL digest context, which the constructor starts, Update feeds
// and HexDigest finishes, so every update must come before the one digest call.
struct Sha256::Impl {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) { EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr); }
Sha256::~Sha256() = default;

void Sha256::Update(std::string_view data) { EVP_DigestUpdate(impl_->ctx, data.data(), data.size()); }

std::string Sha256::HexDigest() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(impl_->ctx, md, &n);
  // n comes back as 32 for SHA-256, so only the filled part of md is encoded.
  return HexEncode(std::string_view(reinterpret_cast<const char*>(md), n));
}

}  // namespace olvenk::winsys
