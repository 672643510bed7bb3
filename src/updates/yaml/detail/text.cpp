// Comment stripping, key splitting, unquoting and scalars of the manifest reader.
#include "updates/yaml/detail/text.h"

#include "base/utf8.h"

#include <cstdint>

#include "base/strings.h"

namespace olvenk::yaml::detail {
namespace {

// Tracks single and double quotes the way manifests use them: no escapes.
struct QuoteState {
  bool single = false;
  bool dbl = false;
  bool Inside() const { return single || dbl; }
  // Takes each character once, in order. A quote of the other kind inside a quoted part is plain
  // text, and a doubled single quote toggles twice, which leaves the state as it was.
  void See(char c) {
    if (c == '"' && !single) dbl = !dbl;
    if (c == '\'' && !dbl) single = !single;
  }
};

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the inside of a double-quoted literal; nothing on any malformed escape or on an
// unescaped double quote.
std::optional<std::string> decodeDoubleQuoted(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size();) {
    char c = in[i];
    if (c == '"') return std::nullopt;
    if (c != '\\') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 >= in.size()) return std::nullopt;
    char e = in[i + 1];
    // Past the backslash and the escape letter; i is at most in.size() here, so the size checks
    // below cannot wrap around.
    i += 2;
    switch (e) {
      case 'a': out.push_back('\a'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'v': out.push_back('\v'); break;
      case '\\': out.push_back('\\'); break;
      case '"': out.push_back('"'); break;
      case 'x':
      case 'u':
      case 'U': {
        std::size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        if (in.size() - i < n) return std::nullopt;
        // Eight hex digits fill the 32 bits exactly, so the shifts lose nothing even for
        // \UFFFFFFFF.
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < n; ++k) {
          int d = hexDigit(in[i + k]);
          if (d < 0) return std::nullopt;
          v = v << 4 | static_cast<std::uint32_t>(d);
        }
        i += n;
        if (e == 'x') {
          out.push_back(static_cast<char>(v));  // a raw byte, as in the literal
        } else {
          // Surrogates and values past the last code point have no valid encoding. One such escape
          // fails the whole literal, and unquote then keeps its backslashes.
          if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
          AppendRune(out, v);
        }
        break;
      }
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7': {
        // The first octal digit is already in e; exactly two more must follow.
        if (in.size() - i < 2) return std::nullopt;
        std::uint32_t v = static_cast<std::uint32_t>(e - '0');
        for (std::size_t k = 0; k < 2; ++k) {
          char d = in[i + k];
          if (d < '0' || d > '7') return std::nullopt;
          v = v * 8 + static_cast<std::uint32_t>(d - '0');
        }
        // Three octal digits reach 511 (\777), but one byte holds at most 255 (\377).
        if (v > 255) return std::nullopt;
        i += 2;
        out.push_back(static_cast<char>(v));
        break;
      }
      default: return std::nullopt;
    }
  }
  return out;
}

}  // namespace

std::string_view stripComment(std::string_view text) {
  QuoteState q;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // The blank before "#" is what marks a comment, so "C#" stays whole while "a #b" becomes "a".
    if (c == '#' && !q.Inside() && i > 0 && (text[i - 1] == ' ' || text[i - 1] == '\t')) {
      auto cut = text.substr(0, i);
      while (!cut.empty() && (cut.back() == ' ' || cut.back() == '\t')) cut.remove_suffix(1);
      return cut;
    }
    q.See(c);
  }
  return text;
}

std::optional<KeyValue> splitKey(std::string_view text) {
  QuoteState q;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // The space test keeps the colon of a link such as "https:" followed by slashes from ending a
    // key.
    if (c == ':' && !q.Inside() && (i + 1 == text.size() || text[i + 1] == ' ')) {
      auto key = TrimSpace(text.substr(0, i));
      if (key.empty()) return std::nullopt;
      // The value stays raw because the parser must first look for block indicators and
      // continuation lines. It is a view into text, so that storage has to outlive the result; the
      // key is a copy.
      return KeyValue{unquote(key), TrimSpace(text.substr(i + 1))};
    }
    q.See(c);
  }
  return std::nullopt;
}

std::string unquote(std::string_view text) {
  // A lone quote character would otherwise count as both the opening and the closing one, and the
  // inner length would wrap below zero.
  if (text.size() < 2) return std::string(text);
  char first = text.front(), last = text.back();
  auto inner = text.substr(1, text.size() - 2);
  if (first == '"' && last == '"') {
    if (auto decoded = decodeDoubleQuoted(inner)) return std::move(*decoded);
    return std::string(inner);
  }
  if (first == '\'' && last == '\'') return ReplaceAll(inner, "''", "'");
  return std::string(text);
}

// The parser joins continuation lines before it calls this, so a bracketed list may have been
// spread over several lines.
Value scalar(std::string_view text) {
  text = TrimSpace(text);
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    Value list = Value::List();
    auto inner = TrimSpace(text.substr(1, text.size() - 2));
    // Without this, "[]" would give a list with one empty string.
    if (inner.empty()) return list;
    for (;;) {
      auto comma = inner.find(',');
      list.MutableItems().push_back(Value::String(unquote(TrimSpace(inner.substr(0, comma)))));
      // The last piece has no comma after it and is stored before the loop ends, so "[a,]" gives
      // two items, "a" and an empty string.
      if (comma == std::string_view::npos) break;
      inner.remove_prefix(comma + 1);
    }
    return list;
  }
  return Value::String(unquote(text));
}

}  // namespace olvenk::yaml::detail
