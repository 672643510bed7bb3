// JsonWriter and Indent.
#include "model/json_writer.h"

#include "base/utf8.h"

#include <cmath>
#include <cstdio>

#include <fmt/format.h>

namespace olvenk::model {
namespace {}  // namespace

// Builds compact JSON by appending to one string the caller owns, and can lay such text out again
// over indented lines. Each key and value first passes through beforeValue, which decides on the
// comma from a stack with one flag per open container, so Begin and End calls must pair up and an
// object needs Key before each value. Keys and strings go through AppendQuoted, which copies plain
// ASCII runs whole and treats other characters one at a time.
void AppendQuoted(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    // Copy runs of plain characters in one go.
    std::size_t start = i;
    while (i < s.size()) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++i;
    }
    out.append(s.data() + start, i - start);
    if (i >= s.size()) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      Rune r = DecodeRune(s, i);
      std::size_t n = r.valid ? r.size : 0;
      if (n == 0) {
        // One undecodable byte becomes one U+FFFD and the scan advances by that byte alone, so
        // valid text right after it is kept.
        out += "\xEF\xBF\xBD";
        ++i;
      } else {
        out.append(s.data() + i, n);
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    }
    ++i;
  }
  out.push_back('"');
}

void JsonWriter::beforeValue() {
  // Key has already placed the comma before the pair, so the value after it only clears the flag.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_.push_back(',');
    first_.back() = false;
  }
}

void JsonWriter::BeginObject() {
  beforeValue();
  out_.push_back('{');
  first_.push_back(true);
}

void JsonWriter::EndObject() {
  out_.push_back('}');
  first_.pop_back();
}

void JsonWriter::BeginArray() {
  beforeValue();
  out_.push_back('[');
  first_.push_back(true);
}

void JsonWriter::EndArray() {
  out_.push_back(']');
  first_.pop_back();
}

void JsonWriter::Key(std::string_view key) {
  beforeValue();
  AppendQuoted(out_, key);
  out_.push_back(':');
  afterKey_ = true;
}

void JsonWriter::String(std::string_view s) {
  beforeValue();
  AppendQuoted(out_, s);
}

void JsonWriter::Int(std::int64_t v) {
  beforeValue();
  fmt::format_to(std::back_inserter(out_), "{}", v);
}

void JsonWriter::Bool(bool v) {
  beforeValue();
  out_ += v ? "true" : "false";
}

void JsonWriter::Double(double v) {
  beforeValue();
  // JSON has no notation for NaN or the infinities.
  if (!std::isfinite(v)) {
    out_ += "null";
    return;
  }
  fmt::format_to(std::back_inserter(out_), "{}", v);
}

void JsonWriter::Null() {
  beforeValue();
  out_ += "null";
}

void JsonWriter::Time(const olvenk::Time& t) {
  beforeValue();
  out_.push_back('"');
  out_ += t.RFC3339();
  out_.push_back('"');
}

void JsonWriter::Raw(std::string_view json) {
  beforeValue();
  // Nothing is checked or escaped here, so the caller must pass exactly one complete value.
  out_.append(json);
}

std::string Indent(std::string_view in, std::string_view indent) {
  std::string out;
  out.reserve(in.size() * 2);
  int depth = 0;
  auto newline = [&] {
    out.push_back('\n');
    for (int i = 0; i < depth; ++i) out.append(indent);
  };
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    switch (c) {
      case '"': {
        // Strings are copied whole so that brackets, commas and spaces inside them stay untouched.
        // A backslash skips two characters, which keeps an escaped quote from ending the string.
        std::size_t j = i + 1;
        while (j < in.size() && in[j] != '"') j += in[j] == '\\' ? 2 : 1;
        out.append(in.substr(i, j - i + 1));
        i = j;
        break;
      }
      case '{':
      case '[': {
        char close = c == '{' ? '}' : ']';
        // Taking both brackets at once leaves depth unchanged and keeps an empty container on one
        // line.
        if (i + 1 < in.size() && in[i + 1] == close) {
          out.push_back(c);
          out.push_back(close);
          ++i;
          break;
        }
        out.push_back(c);
        ++depth;
        newline();
        break;
      }
      case '}':
      case ']':
        // Depth drops before the line break so that the closing bracket lines up with the line
        // that opened it.
        --depth;
        newline();
        out.push_back(c);
        break;
      case ',':
        out.push_back(',');
        newline();
        break;
      case ':': out += ": "; break;
      case ' ':
      case '\n':
      case '\t':
      case '\r': break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace olvenk::model
