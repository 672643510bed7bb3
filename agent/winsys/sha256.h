// Sha256: the SHA-256 digest of a stream (BCrypt on Windows, OpenSSL in the native build).
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace olvenk::winsys {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void Update(std::string_view data);
  // The digest as 64 lower-case hexadecimal characters; the object is spent afterwards.
  std::string HexDigest();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace olvenk::winsys
