// Error values and Result<T>: messages wrapped with context, errno and sentinel tags kept through wraps.
#pragma once

#include <algorithm>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/core.h>

#include "base/result.h"

namespace olvenk {

// A sentinel identity that callers test for through wrapping (like ErrNotFound).
struct ErrorTag {
  const char* name;
};

// An error: the full message text, plus the errno of a system failure and a sentinel
// tag, both carried unchanged through every wrap so callers can still test for them.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message, int sysErrno = 0, const ErrorTag* tag = nullptr)
      : message_(std::move(message)), errno_(sysErrno), tag_(tag) {}

  // "context: cause" keeping the cause's errno and tag.
  static Error Wrap(std::string_view context, const Error& cause) {
    return Error(fmt::format("{}: {}", context, cause.message_), cause.errno_, cause.tag_);
  }
  // A failure of the C library: "context: strerror(errno)" carrying errno.
  static Error System(std::string_view context, int err);
  // The text of a sentinel tag, with the tag attached.
  static Error Tagged(const ErrorTag& tag) { return Error(tag.name, 0, &tag); }

  const std::string& Message() const { return message_; }
  int SysErrno() const { return errno_; }
  bool Is(const ErrorTag& tag) const { return tag_ == &tag; }
  bool empty() const { return message_.empty(); }

 private:
  std::string message_;
  int errno_ = 0;
  const ErrorTag* tag_ = nullptr;
};

inline std::unexpected<Error> Fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> Fail(Error e) { return std::unexpected(std::move(e)); }

template <class... Args>
std::unexpected<Error> Failf(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected(Error(fmt::format(f, std::forward<Args>(args)...)));
}

// Wraps a cause: Wrapf(cause, "create {}", path) gives "create <path>: <cause>".
template <class... Args>
std::unexpected<Error> Wrapf(const Error& cause, fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected(Error::Wrap(fmt::format(f, std::forward<Args>(args)...), cause));
}

// Go-style %q: the text in double quotes with backslash escapes.
std::string Quote(std::string_view s);

}  // namespace olvenk

// An error formats as its message.
template <>
struct fmt::formatter<olvenk::Error> {
  constexpr auto parse(format_parse_context& ctx) { return ctx.begin(); }
  template <class Ctx>
  auto format(const olvenk::Error& e, Ctx& ctx) const {
    return std::copy(e.Message().begin(), e.Message().end(), ctx.out());
  }
};
