// The UDF reader on damaged images: mounting, listing, lookups and file reads must never
// crash, hang or allocate without bound. The input is the image from sector 256 (the
// anchor) on; the 256 sectors before it read as zeros, so inputs stay small.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/bytes.h"
#include "base/strings.h"
#include "iso/udf/udf.h"

namespace {

constexpr std::uint64_t kHole = 256 * 2048;

class ShiftedSource final : public olvenk::ByteSource {
 public:
  ShiftedSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  olvenk::Result<std::size_t> ReadAt(std::span<std::uint8_t> buf, std::uint64_t off) const override {
    std::size_t done = 0;
    while (done < buf.size() && off + done < Size()) {
      std::uint64_t at = off + done;
      std::size_t n;
      if (at < kHole) {
        n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size() - done, kHole - at));
        std::memset(buf.data() + done, 0, n);
      } else {
        n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size() - done, Size() - at));
        std::memcpy(buf.data() + done, data_ + (at - kHole), n);
      }
      done += n;
    }
    return done;
  }
  std::uint64_t Size() const override { return kHole + size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

struct Walker {
  const olvenk::udf::UDF& u;
  int budget = 64;  // folders listed and files read at most
  char buf[65536];

  void readSome(const std::string& path) {
    auto f = u.Open(path);
    if (!f) return;
    for (int i = 0; i < 16; ++i) {
      auto n = f->Data->Read(buf);
      if (!n || *n == 0) break;
    }
  }

  void walk(const std::string& dir, int depth) {
    if (depth > 4 || --budget < 0) return;
    auto list = u.List(dir);
    if (!list) return;
    int members = 0;
    for (const auto& e : *list) {
      if (++members > 32 || budget < 0) break;
      std::string path = dir + "/" + e.Name;
      // Looking the member up again by its upper-case name exercises case folding.
      (void)u.Lookup(olvenk::ToUpper(path));
      if (e.Dir) {
        walk(path, depth + 1);
      } else {
        --budget;
        readSome(path);
      }
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ShiftedSource src(data, size);
  auto u = olvenk::udf::NewUDF(src);
  if (!u) return 0;
  Walker w{*u};
  w.walk("", 0);
  (void)u->Lookup("sources/install.wim");
  w.readSome("sources/install.wim");
  return 0;
}
