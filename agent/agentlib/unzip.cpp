// Unzip: the central directory read with bounds-checked readers, entries inflated by zlib.
#include "agentlib/unzip.h"

#include <zlib.h>

#include <fstream>
#include <vector>

#include "agentlib/limits.h"
#include "agentlib/messages.h"
#include "base/bytes.h"
#include "base/strings.h"
#include "winsys/winsys.h"

namespace olvenk::agentlib {
namespace {

namespace fs = std::filesystem;

// End of central directory record:
//   0 u32 signature 0x06054b50   4 u16 this disk   6 u16 directory disk   8 u16 entries here
//  10 u16 entries in all        12 u32 directory size   16 u32 directory offset   20 u16 comment length
constexpr std::uint32_t kEOCDSig = 0x06054b50;
constexpr std::size_t kEOCDSize = 22;
// ZIP64 end of central directory locator: 0 u32 signature 0x07064b50, 4 u32 disk, 8 u64 record offset.
constexpr std::uint32_t kLocator64Sig = 0x07064b50;
constexpr std::size_t kLocator64Size = 20;
// ZIP64 end of central directory record: 0 u32 signature 0x06064b50, ... 32 u64 entries in all,
// 40 u64 directory size, 48 u64 directory offset.
constexpr std::uint32_t kEOCD64Sig = 0x06064b50;
constexpr std::size_t kEOCD64Size = 56;
// Central directory header: 0 u32 signature 0x02014b50, 8 u16 flags, 10 u16 method, 16 u32 CRC-32,
// 20 u32 compressed size, 24 u32 size, 28 u16 name length, 30 u16 extra length, 32 u16 comment
// length, 42 u32 local header offset, 46 name, then extra, then comment.
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::size_t kCentralSize = 46;
// Local file header: 0 u32 signature 0x04034b50, 26 u16 name length, 28 u16 extra length, 30 name.
constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::size_t kLocalSize = 30;
// ZIP64 extended information extra field: tag 0x0001, then the 64-bit values that are 0xFFFFFFFF
// in the header, in the order size, compressed size, local header offset.
constexpr std::uint16_t kZip64Extra = 0x0001;
constexpr std::uint32_t kMax32 = 0xFFFFFFFF;

struct Entry {
  std::string name;
  std::uint16_t flags = 0, method = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0, size = 0, localOffset = 0;
};

class Archive {
 public:
  explicit Archive(const fs::path& p) : f_(p, std::ios::binary) {
    if (f_) {
      f_.seekg(0, std::ios::end);
      size_ = static_cast<std::uint64_t>(f_.tellg());
    }
  }
  bool Ok() const { return bool(f_); }
  std::uint64_t size() const { return size_; }
  Result<std::string> Read(std::uint64_t off, std::size_t n) {
    if (off > size_ || n > size_ - off) return Fail(msg::kZipDamaged);
    std::string buf(n, '\0');
    f_.clear();
    f_.seekg(static_cast<std::streamoff>(off));
    if (!f_.read(buf.data(), static_cast<std::streamsize>(n))) return Fail(msg::kZipDamaged);
    return buf;
  }

 private:
  std::ifstream f_;
  std::uint64_t size_ = 0;
};

Result<std::vector<Entry>> readDirectory(Archive& a) {
  // The end record sits in the last 22 bytes plus a comment of at most 65535 bytes.
  std::uint64_t tail = std::min<std::uint64_t>(a.size(), kEOCDSize + 65535);
  auto t = a.Read(a.size() - tail, tail);
  if (!t) return std::unexpected(t.error());
  ByteView tv(t->data(), t->size());
  std::optional<std::size_t> at;
  for (std::size_t i = t->size() >= kEOCDSize ? t->size() - kEOCDSize + 1 : 0; i-- > 0;) {
    if (tv.U32le(i) == kEOCDSig) {
      at = i;
      break;
    }
  }
  if (!at) return Fail(msg::kZipNoDirectory);
  std::uint64_t eocdOff = a.size() - tail + *at;
  std::uint64_t count = *tv.U16le(*at + 10);
  std::uint64_t dirSize = *tv.U32le(*at + 12);
  std::uint64_t dirOff = *tv.U32le(*at + 16);
  if (eocdOff >= kLocator64Size) {
    auto loc = a.Read(eocdOff - kLocator64Size, kLocator64Size);
    if (loc && ByteView(loc->data(), loc->size()).U32le(0) == kLocator64Sig) {
      auto recOff = *ByteView(loc->data(), loc->size()).U64le(8);
      auto rec = a.Read(recOff, kEOCD64Size);
      if (!rec) return std::unexpected(rec.error());
      ByteView rv(rec->data(), rec->size());
      if (rv.U32le(0) != kEOCD64Sig) return Fail(msg::kZipDamaged);
      count = *rv.U64le(32);
      dirSize = *rv.U64le(40);
      dirOff = *rv.U64le(48);
    }
  }
  if (dirSize > limits::kZipDirectoryMax) return Fail(msg::kZipDamaged);
  auto dir = a.Read(dirOff, static_cast<std::size_t>(dirSize));
  if (!dir) return std::unexpected(dir.error());
  ByteView dv(dir->data(), dir->size());
  std::vector<Entry> out;
  std::size_t p = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (dv.U32le(p) != kCentralSig || !dv.Has(p, kCentralSize)) return Fail(msg::kZipDamaged);
    Entry e;
    e.flags = *dv.U16le(p + 8);
    e.method = *dv.U16le(p + 10);
    e.crc = *dv.U32le(p + 16);
    e.compressed = *dv.U32le(p + 20);
    e.size = *dv.U32le(p + 24);
    std::size_t nameLen = *dv.U16le(p + 28), extraLen = *dv.U16le(p + 30), commentLen = *dv.U16le(p + 32);
    e.localOffset = *dv.U32le(p + 42);
    auto name = dv.Str(p + kCentralSize, nameLen);
    auto extra = dv.Sub(p + kCentralSize + nameLen, extraLen);
    if (!name || !extra) return Fail(msg::kZipDamaged);
    e.name = std::string(*name);
    // ZIP64 values replace the 32-bit fields that hold 0xFFFFFFFF, in a fixed order.
    for (std::size_t x = 0; x + 4 <= extra->size();) {
      std::uint16_t tag = *extra->U16le(x), len = *extra->U16le(x + 2);
      auto body = extra->Sub(x + 4, len);
      if (!body) break;
      if (tag == kZip64Extra) {
        std::size_t q = 0;
        for (auto* field : {&e.size, &e.compressed, &e.localOffset}) {
          if (*field != kMax32) continue;
          auto v = body->U64le(q);
          if (!v) return Fail(msg::kZipDamaged);
          *field = *v;
          q += 8;
        }
      }
      x += 4 + len;
    }
    out.push_back(std::move(e));
    p += kCentralSize + nameLen + extraLen + commentLen;
  }
  return out;
}

// The entry's path below folder, or none when the name would leave it.
std::optional<fs::path> target(const fs::path& folder, std::string_view name) {
  std::string n = ReplaceAll(name, "\\", "/");
  if (n.empty() || n[0] == '/' || n.find(':') != std::string::npos) return std::nullopt;
  fs::path out = folder;
  int depth = 0;
  for (const auto& part : Split(n, "/")) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (--depth < 0) return std::nullopt;
      out = out.parent_path();
      continue;
    }
    if (IsDeviceName(part)) return std::nullopt;
    out /= winsys::PathFromUTF8(part);
    ++depth;
  }
  return out;
}

Status extract(Archive& a, const Entry& e, const fs::path& dest) {
  if (e.flags & 1) return Failf(msg::kZipEncrypted, e.name);
  if (e.method != 0 && e.method != 8) return Failf(msg::kZipMethod, e.method, e.name);
  auto local = a.Read(e.localOffset, kLocalSize);
  if (!local) return std::unexpected(local.error());
  ByteView lv(local->data(), local->size());
  if (lv.U32le(0) != kLocalSig) return Fail(msg::kZipDamaged);
  std::uint64_t dataOff = e.localOffset + kLocalSize + *lv.U16le(26) + *lv.U16le(28);
  if (dataOff > a.size() || e.compressed > a.size() - dataOff) return Fail(msg::kZipDamaged);

  std::error_code ec;
  fs::create_directories(dest.parent_path(), ec);
  std::ofstream out(dest, std::ios::binary | std::ios::trunc);
  if (!out) return Failf(msg::kZipCreate, winsys::UTF8FromPath(dest));

  z_stream z{};
  if (e.method == 8 && inflateInit2(&z, -MAX_WBITS) != Z_OK) return Fail(msg::kZipDamaged);
  std::string outBuf(limits::kZipBuffer, '\0');
  uLong crc = crc32(0, nullptr, 0);
  std::uint64_t written = 0, left = e.compressed;
  Status st;
  bool ended = false;
  while (st && left > 0 && !ended) {
    auto in = a.Read(dataOff + (e.compressed - left),
                     static_cast<std::size_t>(std::min<std::uint64_t>(left, limits::kZipBuffer)));
    if (!in) {
      st = std::unexpected(in.error());
      break;
    }
    left -= in->size();
    auto emit = [&](const char* p, std::size_t n) {
      crc = crc32(crc, reinterpret_cast<const Bytef*>(p), static_cast<uInt>(n));
      written += n;
      out.write(p, static_cast<std::streamsize>(n));
    };
    if (e.method == 0) {
      emit(in->data(), in->size());
      continue;
    }
    z.next_in = reinterpret_cast<Bytef*>(in->data());
    z.avail_in = static_cast<uInt>(in->size());
    while (z.avail_in > 0 || z.avail_out == 0) {
      z.next_out = reinterpret_cast<Bytef*>(outBuf.data());
      z.avail_out = static_cast<uInt>(outBuf.size());
      int rc = inflate(&z, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
        st = Fail(msg::kZipDamaged);
        break;
      }
      emit(outBuf.data(), outBuf.size() - z.avail_out);
      if (rc == Z_STREAM_END) {
        ended = true;
        break;
      }
      if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
    }
  }
  if (e.method == 8) inflateEnd(&z);
  if (!st) return st;
  if (!out.flush()) return Failf(msg::kZipCreate, winsys::UTF8FromPath(dest));
  if (written != e.size || crc != e.crc) return Failf(msg::kZipChecksum, e.name);
  return {};
}

}  // namespace

bool IsDeviceName(std::string_view component) {
  std::string_view c = Trim(component, ". ");
  if (auto dot = c.find('.'); dot != std::string_view::npos) c = c.substr(0, dot);
  c = Trim(c, " ");
  std::string u = ToUpper(c);
  if (u == "CON" || u == "PRN" || u == "AUX" || u == "NUL" || u == "CONIN$" || u == "CONOUT$") return true;
  return u.size() == 4 && (u.starts_with("COM") || u.starts_with("LPT")) && u[3] >= '1' && u[3] <= '9';
}

Status Unzip(const fs::path& archive, const fs::path& folder) {
  Archive a(archive);
  if (!a.Ok()) return Failf(msg::kZipOpen, winsys::UTF8FromPath(archive));
  auto entries = readDirectory(a);
  if (!entries) return std::unexpected(entries.error());
  // Every name first: an archive with one bad name writes nothing at all.
  std::vector<std::optional<fs::path>> paths;
  for (const auto& e : *entries) {
    auto t = target(folder, e.name);
    if (!t) return Fail(std::string(msg::kZipEscapes) + e.name);
    paths.push_back(std::move(t));
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const auto& e = (*entries)[i];
    if (e.name.ends_with('/') || e.name.ends_with('\\')) {
      fs::create_directories(*paths[i], ec);
      continue;
    }
    if (auto st = extract(a, e, *paths[i]); !st) return st;
  }
  return {};
}

}  // namespace olvenk::agentlib
