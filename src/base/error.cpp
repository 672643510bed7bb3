// Error helpers that need the C library.
#include "base/error.h"

#include <cstring>

namespace olvenk {

Error Error::System(std::string_view context, int err) {
  char buf[256];
  // strerror_r has two variants; the GNU one may return a static string instead of filling buf.
  auto text = [&]() -> std::string {
#if defined(_GNU_SOURCE) && !defined(__MINGW32__)
    return ::strerror_r(err, buf, sizeof buf);
#else
    (void)buf;
    return std::strerror(err);
#endif
  }();
  // Lower-case the first letter as the rest of the system's messages do.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  if (context.empty()) return Error(std::move(text), err);
  return Error(fmt::format("{}: {}", context, text), err);
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\v': out += "\\v"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace olvenk
