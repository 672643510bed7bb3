// Sha256 over BCrypt, for the Windows build.
#include "winsys/sha256.h"

#include <windows.h>
#include <bcrypt.h>

#include "base/strings.h"

namespace olvenk::winsys {

struct Sha256::Impl {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~Impl() {
    if (hash) BCryptDestroyHash(hash);
    if (alg) BCryptCloseAlgorithmProvider(alg, 0);
  }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  if (BCryptOpenAlgorithmProvider(&impl_->alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0) {
    BCryptCreateHash(impl_->alg, &impl_->hash, nullptr, 0, nullptr, 0, 0);
  }
}
Sha256::~Sha256() = default;

void Sha256::Update(std::string_view data) {
  if (!impl_->hash) return;
  // BCryptHashData takes at most 4 GiB at once; callers hand over blocks of 1 MiB.
  BCryptHashData(impl_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())), static_cast<ULONG>(data.size()),
                 0);
}

std::string Sha256::HexDigest() {
  unsigned char md[32] = {};
  if (impl_->hash) BCryptFinishHash(impl_->hash, md, sizeof md, 0);
  return HexEncode(std::string_view(reinterpret_cast<const char*>(md), sizeof md));
}

}  // namespace olvenk::winsys
