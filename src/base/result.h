// Result<T> and Status: the outcome of a fallible call, which the compiler refuses to see dropped.
#pragma once

#include <expected>
#include <string_view>
#include <utility>

namespace olvenk {

class Error;  // base/error.h, which every user of Result includes

// A value of T or the Error that kept it from being made. It is a std::expected with every
// constructor, accessor and comparison of one, marked [[nodiscard]]: a call whose Result is
// neither used nor passed to IgnoreError warns, and the test build turns that warning into an
// error.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
  using Base = std::expected<T, Error>;

 public:
  using Base::Base;
  Result() = default;
  Result(const Base& b) : Base(b) {}
  Result(Base&& b) : Base(std::move(b)) {}
};

// The outcome of a fallible call that yields nothing but success.
using Status = Result<void>;

// Drops an outcome on purpose. `why` says why no caller needs it (a best-effort clean-up, a
// reply to a peer that may have gone); it is there for the reader, nothing records it.
template <class T>
void IgnoreError(const Result<T>& outcome, std::string_view why) {
  static_cast<void>(outcome);
  static_cast<void>(why);
}

}  // namespace olvenk
