// Blob storage with streaming SHA-256.
#include "content/store.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <unistd.h>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "base/safe_name.h"
#include "base/strings.h"
#include "content/limits.h"
#include "content/messages.h"
#include "platform/files.h"
#include "platform/random.h"

namespace olvenk::content {
namespace fs = std::filesystem;

namespace {

struct MdFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Removes the temporary file when Put returns, whatever the outcome.
struct TempFile {
  std::string path;
  int fd = -1;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!path.empty()) ::unlink(path.c_str());
  }
};

Status writeAll(int fd, const char* p, std::size_t n, const std::string& path) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return Fail(Error::System("write " + path, errno));
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return {};
}

}  // namespace

Result<std::string> Store::BlobPath(std::string_view h) const {
  if (h.size() != 64 || !IsLowerHex(h)) return Fail(msg::kInvalidHash);
  return fmt::format("{}/store/{}/{}", Root, h.substr(0, 2), h);
}

Result<PutResult> Store::Put(Reader& r, std::string_view expected, std::uint64_t limit) const {
  const std::string uploads = Root + "/uploads";
  if (auto st = platform::MkdirAll(uploads, 0755); !st) return std::unexpected(st.error());
  TempFile tmp;
  for (int attempt = 0; attempt < 16 && tmp.fd < 0; ++attempt) {
    auto suffix = platform::RandomString(8);
    if (!suffix) return std::unexpected(suffix.error());
    std::string p = fmt::format("{}/incoming-{}", uploads, HexEncode(*suffix));
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      tmp.fd = fd;
      tmp.path = p;
    } else if (errno != EEXIST) {
      return Fail(Error::System("open " + p, errno));
    }
  }
  if (tmp.fd < 0) return Fail("could not create a temporary file in " + uploads);

  std::unique_ptr<EVP_MD_CTX, MdFree> md(EVP_MD_CTX_new());
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) return Fail("sha256 unavailable");

  std::unique_ptr<char[]> buf(new char[kCopyBuffer]);
  std::uint64_t total = 0;
  const std::uint64_t cap = limit > 0 ? limit + 1 : UINT64_MAX;
  while (total < cap) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyBuffer, cap - total));
    auto n = r.Read(std::span<char>(buf.get(), want));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    EVP_DigestUpdate(md.get(), buf.get(), *n);
    if (auto st = writeAll(tmp.fd, buf.get(), *n, tmp.path); !st) return std::unexpected(st.error());
    total += *n;
  }
  int fd = tmp.fd;
  tmp.fd = -1;
  if (::close(fd) != 0) return Fail(Error::System("close " + tmp.path, errno));
  if (limit > 0 && total > limit) return Failf(msg::kTooLarge, limit / 1048576);

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int dlen = 0;
  EVP_DigestFinal_ex(md.get(), digest, &dlen);
  std::string sum = HexEncode(std::string_view(reinterpret_cast<const char*>(digest), dlen));
  if (!expected.empty() && !EqualFold(expected, sum)) return Failf(msg::kVerification, ToLower(expected), sum);

  auto blob = BlobPath(sum);
  if (!blob) return std::unexpected(blob.error());
  if (!platform::Exists(*blob)) {
    if (auto st = platform::MkdirAll(fs::path(*blob).parent_path().string(), 0755); !st) {
      return std::unexpected(st.error());
    }
    if (auto st = platform::Rename(tmp.path, *blob); !st) return std::unexpected(st.error());
    tmp.path.clear();
    (void)platform::Chmod(*blob, 0644);
  }
  return PutResult{sum, total};
}

Status Store::Remove(std::string_view h) const {
  auto p = BlobPath(h);
  if (!p) return std::unexpected(p.error());
  return platform::Remove(*p);
}

std::map<std::string, std::uint64_t> Store::Usage() const {
  std::map<std::string, std::uint64_t> out;
  for (const char* name : {"store", "isos", "images", "boot"}) {
    std::uint64_t total = 0;
    std::error_code ec;
    fs::recursive_directory_iterator it(fs::path(Root) / name, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      std::error_code e2;
      if (it->is_regular_file(e2)) {
        auto sz = it->file_size(e2);
        if (!e2) total += sz;
      }
    }
    out[name] = total;
  }
  return out;
}

std::string SafeName(std::string_view name) { return SafeFileName(name, kMaxNameBytes); }

Result<std::string> Within(std::string_view dir, std::string_view rel) {
  // Lexical cleaning of "/" + rel: ".." at the root stays at the root.
  std::vector<std::string> parts;
  for (auto& seg : Split(ReplaceAll(rel, "\\", "/"), "/")) {
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(seg);
  }
  std::string base = fs::path(dir).lexically_normal().string();
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string joined = base;
  for (auto& p : parts) joined += "/" + p;
  if (joined != base && !joined.starts_with(base == "/" ? base : base + "/")) return Fail(msg::kEscapes);
  return joined;
}

}  // namespace olvenk::content
