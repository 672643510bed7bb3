// Streaming Reader and Writer interfaces and adapters over strings and functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace olvenk {

// A stream of bytes. Read returns the number of bytes placed in buf; 0 means the end.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual Result<std::size_t> Read(std::span<char> buf) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of data or fails.
  virtual Status Write(std::string_view data) = 0;
};

class StringReader final : public Reader {
 public:
  explicit StringReader(std::string s) : s_(std::move(s)) {}
  Result<std::size_t> Read(std::span<char> buf) override;

 private:
  std::string s_;
  std::size_t pos_ = 0;
};

class StringWriter final : public Writer {
 public:
  Status Write(std::string_view data) override {
    out.append(data);
    return {};
  }
  std::string out;
};

// Stops after limit bytes of the inner reader (the rest is left unread).
class LimitReader final : public Reader {
 public:
  LimitReader(Reader& r, std::uint64_t limit) : r_(r), left_(limit) {}
  Result<std::size_t> Read(std::span<char> buf) override;

 private:
  Reader& r_;
  std::uint64_t left_;
};

// Copies r into w with a buffer of bufSize bytes; returns the number of bytes copied.
Result<std::uint64_t> Copy(Writer& w, Reader& r, std::size_t bufSize = 1 << 20);
// Reads everything (up to max bytes; more fails with "input is larger than %d bytes").
Result<std::string> ReadAll(Reader& r, std::uint64_t max = UINT64_MAX);

}  // namespace olvenk
