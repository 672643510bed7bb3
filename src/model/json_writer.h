// A streaming JSON writer (compact text), and re-indentation of compact JSON text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"

namespace olvenk::model {

// Appends compact JSON to a string. Strings are written as valid UTF-8: invalid bytes
// become U+FFFD so that whatever is written can always be read back.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);
  void String(std::string_view s);
  void Int(std::int64_t v);
  void Bool(bool v);
  void Double(double v);
  void Null();
  void Time(const olvenk::Time& t);
  // Inserts already-encoded JSON as one value.
  void Raw(std::string_view json);

 private:
  void beforeValue();
  std::string& out_;
  std::vector<bool> first_;  // per open container: no element written yet
  bool afterKey_ = false;
};

// Appends s as a quoted JSON string.
void AppendQuoted(std::string& out, std::string_view s);
// Re-indents compact JSON with the given indent per level, one element per line,
// "key": value with one space; empty containers stay "{}" and "[]".
std::string Indent(std::string_view compact, std::string_view indent = "  ");

}  // namespace olvenk::model
