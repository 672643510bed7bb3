// Bounds-checked little- and big-endian readers over byte spans, and the ByteSource interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace olvenk {

using Bytes = std::span<const std::uint8_t>;

// Reads fixed-width fields at explicit offsets; a read past the end yields nullopt,
// never touches memory outside the span.
class ByteView {
 public:
  ByteView() = default;
  explicit ByteView(Bytes b) : b_(b) {}
  ByteView(const void* p, std::size_t n) : b_(static_cast<const std::uint8_t*>(p), n) {}

  std::size_t size() const { return b_.size(); }
  Bytes Span() const { return b_; }
  bool Has(std::size_t off, std::size_t n) const { return off <= b_.size() && n <= b_.size() - off; }

  std::optional<std::uint8_t> U8(std::size_t off) const {
    if (!Has(off, 1)) return std::nullopt;
    return b_[off];
  }
  std::optional<std::uint16_t> U16le(std::size_t off) const {
    if (!Has(off, 2)) return std::nullopt;
    return static_cast<std::uint16_t>(b_[off] | (b_[off + 1] << 8));
  }
  std::optional<std::uint32_t> U32le(std::size_t off) const {
    if (!Has(off, 4)) return std::nullopt;
    return static_cast<std::uint32_t>(b_[off]) | (static_cast<std::uint32_t>(b_[off + 1]) << 8) |
           (static_cast<std::uint32_t>(b_[off + 2]) << 16) | (static_cast<std::uint32_t>(b_[off + 3]) << 24);
  }
  std::optional<std::uint64_t> U64le(std::size_t off) const {
    auto lo = U32le(off), hi = U32le(off + 4);
    if (!lo || !hi) return std::nullopt;
    return static_cast<std::uint64_t>(*lo) | (static_cast<std::uint64_t>(*hi) << 32);
  }
  std::optional<std::uint16_t> U16be(std::size_t off) const {
    if (!Has(off, 2)) return std::nullopt;
    return static_cast<std::uint16_t>((b_[off] << 8) | b_[off + 1]);
  }
  std::optional<std::uint32_t> U32be(std::size_t off) const {
    if (!Has(off, 4)) return std::nullopt;
    return (static_cast<std::uint32_t>(b_[off]) << 24) | (static_cast<std::uint32_t>(b_[off + 1]) << 16) |
           (static_cast<std::uint32_t>(b_[off + 2]) << 8) | static_cast<std::uint32_t>(b_[off + 3]);
  }
  std::optional<ByteView> Sub(std::size_t off, std::size_t n) const {
    if (!Has(off, n)) return std::nullopt;
    return ByteView(b_.subspan(off, n));
  }
  std::optional<std::string_view> Str(std::size_t off, std::size_t n) const {
    if (!Has(off, n)) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(b_.data() + off), n);
  }

 private:
  Bytes b_;
};

// Appends fixed-width fields to a byte string.
inline void PutU16be(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v & 0xff));
}
inline void PutU32be(std::string& out, std::uint32_t v) {
  PutU16be(out, static_cast<std::uint16_t>(v >> 16));
  PutU16be(out, static_cast<std::uint16_t>(v & 0xffff));
}

// Random access to a file or a buffer; the pure format readers take one of these.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to buf.size() bytes at off; fewer only at the end of the source.
  virtual Result<std::size_t> ReadAt(std::span<std::uint8_t> buf, std::uint64_t off) const = 0;
  virtual std::uint64_t Size() const = 0;
};

// A ByteSource over memory the caller keeps alive.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(Bytes b) : b_(b) {}
  explicit MemorySource(std::string_view s) : b_(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()) {}
  Result<std::size_t> ReadAt(std::span<std::uint8_t> buf, std::uint64_t off) const override;
  std::uint64_t Size() const override { return b_.size(); }

 private:
  Bytes b_;
};

// Reads exactly buf.size() bytes at off or fails with "unexpected EOF".
Status ReadFull(const ByteSource& src, std::span<std::uint8_t> buf, std::uint64_t off);

}  // namespace olvenk
