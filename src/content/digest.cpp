// SHA-256 over OpenSSL's digest interface.
#include "content/digest.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include <openssl/evp.h>

#include "base/strings.h"
#include "content/limits.h"

namespace olvenk::content {
namespace {

struct Digest {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
  Digest() { EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr); }
  void update(const void* p, std::size_t n) { EVP_DigestUpdate(md.get(), p, n); }
  std::string hex() {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(md.get(), d, &n);
    return HexEncode(std::string_view(reinterpret_cast<const char*>(d), n));
  }
};

}  // namespace

std::string SHA256Hex(std::string_view data) {
  Digest d;
  d.update(data.data(), data.size());
  return d.hex();
}

Result<std::string> FileSHA256(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(Error::System("read " + path, errno));
  Digest d;
  std::unique_ptr<char[]> buf(new char[kCopyBuffer]);
  for (;;) {
    ssize_t n = ::read(fd, buf.get(), kCopyBuffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return Fail(Error::System("read " + path, err));
    }
    if (n == 0) break;
    d.update(buf.get(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return d.hex();
}

}  // namespace olvenk::content
