// Blob storage with streaming SHA-256.
#include "content/store.h"

#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "base/safe_name.h"
#include "base/strings.h"
#include "content/limits.h"
#include "content/messages.h"
#include "content/piped_copy.h"
#include "platform/files.h"
#include "platform/random.h"

namespace olvenk::content {
namespace fs = std::filesystem;

namespace {

// Removes the temporary file when Put returns, whatever the outcome.
struct TempFile {
  // Empty means there is nothing to remove: either no file was created yet, or Put has renamed it
  // into the store.
  std::string path;
  std::optional<platform::FileWriter> file;
  ~TempFile() {
    // The writer is dropped before the removal, so the file is not deleted while this object still
    // holds it open.
    file.reset();
    if (!path.empty())
      IgnoreError(platform::Remove(path), "a temporary file left behind holds nothing the store refers to");
  }
};

}  // namespace

Result<std::string> Store::BlobPath(std::string_view h) const {
  // The check also keeps the path inside the store folder, since 64 hex digits can hold no slash
  // or dot; callers pass h on unchecked.
  if (h.size() != 64 || !IsLowerHex(h)) return Fail(msg::kInvalidHash);
  return fmt::format("{}/store/{}/{}", Root, h.substr(0, 2), h);
}

Result<PutResult> Store::Put(Reader& r, std::string_view expected, std::uint64_t limit) const {
  const std::string uploads = Root + "/uploads";
  if (auto st = platform::MkdirAll(uploads, 0755); !st) return std::unexpected(st.error());
  TempFile tmp;
  // Only a name that is already taken leads to another try; any other error ends Put at once.
  for (int attempt = 0; attempt < 16 && !tmp.file; ++attempt) {
    auto suffix = platform::RandomString(8);
    if (!suffix) return std::unexpected(suffix.error());
    std::string p = fmt::format("{}/incoming-{}", uploads, HexEncode(*suffix));
    auto f = platform::FileWriter::CreateNew(p, 0600);
    if (f) {
      tmp.file.emplace(std::move(*f));
      // Set only after CreateNew succeeded, so the destructor cannot remove a file that another
      // upload owns.
      tmp.path = p;
    } else if (!platform::IsExist(f.error())) {
      return std::unexpected(f.error());
    }
  }
  if (!tmp.file) return Fail("could not create a temporary file in " + uploads);

  // The lambda runs on PipedCopy's writer thread, which is joined before the call returns, so the
  // file is not touched from two threads at once.
  auto copied = PipedCopy(
      r, [&](std::string_view piece) { return tmp.file->Write(piece); }, limit, true);
  if (!copied) return std::unexpected(copied.error());
  // Close can report a write error that came late, so its result is checked before the file may
  // become a blob.
  auto closed = tmp.file->Close();
  tmp.file.reset();
  if (!closed) return std::unexpected(closed.error());
  const std::string& sum = copied->sha256;
  const std::uint64_t total = copied->size;
  // The comparison comes before the rename, so content with the wrong digest does not reach the
  // store folder.
  if (!expected.empty() && !EqualFold(expected, sum)) return Failf(msg::kVerification, ToLower(expected), sum);

  auto blob = BlobPath(sum);
  if (!blob) return std::unexpected(blob.error());
  // A blob of this name already holds the same content. The new copy is then left to TempFile's
  // destructor, and the result is the same as for a first upload.
  if (!platform::Exists(*blob)) {
    if (auto st = platform::MkdirAll(fs::path(*blob).parent_path().string(), 0755); !st) {
      return std::unexpected(st.error());
    }
    if (auto st = platform::Rename(tmp.path, *blob); !st) return std::unexpected(st.error());
    // The file now belongs to the store; clearing the path keeps the destructor from acting on it.
    tmp.path.clear();
    IgnoreError(platform::Chmod(*blob, 0644), "the blob is stored; only others' read access depends on its mode");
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
    // With ec given, a missing folder does not throw: the loop is skipped and the folder counts 0.
    // A failed increment ends the walk with the sum so far, while e2 keeps a single file's error
    // from ending it.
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
  // Backslashes separate too. "a/../../b\x" under "/srv/c" drops "a", ignores the second "..", and
  // gives "/srv/c/b/x".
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
  // The slash added to base makes the match end at a whole folder name, so "/srv/c2" would not
  // pass as inside "/srv/c".
  if (joined != base && !joined.starts_with(base == "/" ? base : base + "/")) return Fail(msg::kEscapes);
  return joined;
}

}  // namespace olvenk::content
