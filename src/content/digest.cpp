// SHA-256 over OpenSSL's digest interface.
#include "content/digest.h"

#include <memory>

#include <openssl/evp.h>

#include "base/strings.h"
#include "content/limits.h"
#include "platform/file_reader.h"

namespace olvenk::content {
namespace {

// Computes SHA-256 as hex text, over bytes in memory or over a file read block by block. Both
// functions feed a context started on construction through Update and finish with Hex, which
// finalises it and so must come once, after the last Update. A file passes through one buffer of
// kCopyBuffer bytes, whatever its size.
struct Digest {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
  Digest() { EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr); }
  void Update(const void* p, std::size_t n) { EVP_DigestUpdate(md.get(), p, n); }
  std::string Hex() {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(md.get(), d, &n);
    return HexEncode(std::string_view(reinterpret_cast<const char*>(d), n));
  }
};

}  // namespace

std::string SHA256Hex(std::string_view data) {
  Digest d;
  d.Update(data.data(), data.size());
  return d.Hex();
}

Result<std::string> FileSHA256(const std::string& path) {
  auto f = platform::FileReader::Open(path);
  if (!f) return Fail(Error::System("read " + path, f.error().SysErrno()));
  Digest d;
  std::unique_ptr<char[]> buf(new char[kCopyBuffer]);
  for (;;) {
    auto n = f->Read(std::span<char>(buf.get(), kCopyBuffer));
    if (!n) return std::unexpected(n.error());
    // A read of zero bytes is the end; an empty file gets the digest of no data.
    if (*n == 0) break;
    d.Update(buf.get(), *n);
  }
  return d.Hex();
}

}  // namespace olvenk::content
