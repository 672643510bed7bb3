// URL helpers: percent-decoding, query parsing and path cleaning.
#include "api/http/url.h"

namespace olvenk::http {

// Plain text helpers for URL parts, with no state shared between calls. Escaping hands
// PercentEncode a test for the bytes that may stay as they are. Query parsing cuts the raw text
// first and decodes the pieces afterwards, while path cleaning decodes nothing and works on the
// text as given.
std::string PathEscape(std::string_view s) {
  return PercentEncode(s, [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
  });
}

std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view raw) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!raw.empty()) {
    auto amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    // Decoding comes after the split, so an escaped separator stays inside its value: "a=x%26y"
    // gives ("a", "x&y"). Without a '=', eq is npos and the whole pair is the name.
    auto name = PercentDecode(pair.substr(0, eq), true);
    auto value = PercentDecode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
    if (!name || !value) continue;
    out.emplace_back(std::move(*name), std::move(*value));
  }
  return out;
}

std::string CleanPath(std::string_view p) {
  std::vector<std::string_view> segs;
  std::size_t i = 0;
  // The bound is inclusive so that the text after the last slash is handled too, even when it is
  // empty. "/a/./b/../c/" leaves the segments a and c and gives "/a/c/".
  while (i <= p.size()) {
    auto slash = p.find('/', i);
    if (slash == std::string_view::npos) slash = p.size();
    std::string_view seg = p.substr(i, slash - i);
    i = slash + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!segs.empty()) segs.pop_back();
      continue;
    }
    segs.push_back(seg);
  }
  std::string out;
  for (auto s : segs) {
    out.push_back('/');
    out.append(s);
  }
  if (out.empty()) return "/";
  // A trailing slash names a folder and is kept.
  if (!p.empty() && p.back() == '/') out.push_back('/');
  return out;
}

}  // namespace olvenk::http
