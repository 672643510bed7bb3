// Value: what the manifest reader gives back (nothing, a string, a list or a mapping).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace olvenk::yaml {

// One node of a read manifest. Every scalar is a string: nothing is turned into a number,
// a boolean or null. A copy is a deep copy.
class Value {
 public:
  enum class Kind : std::uint8_t { None, String, List, Map };
  struct Entry;

  // Nothing (an absent value).
  Value() = default;
  static Value String(std::string text);
  static Value List();
  static Value Map();

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool isNone() const { return kind() == Kind::None; }
  bool isString() const { return kind() == Kind::String; }
  bool isList() const { return kind() == Kind::List; }
  bool isMap() const { return kind() == Kind::Map; }

  // The text of a string; empty for every other kind.
  const std::string& text() const;
  // The items of a list; empty for every other kind.
  const std::vector<Value>& items() const;
  // The entries of a mapping in the order their keys first appeared (a repeated key keeps
  // its first place and its last value); empty for every other kind.
  const std::vector<Entry>& entries() const;

  // The value under key; nullptr when this is not a mapping or has no such key. Looks the
  // entries through one by one (manifest mappings hold a few dozen keys).
  const Value* Find(std::string_view key) const;
  // The string under key; empty when this is not a mapping, the key is missing, or its value
  // is not a string.
  std::string_view StringAt(std::string_view key) const;

  // Building (the reader): list items and mapping entries are appended in place. Only for a
  // list and a mapping respectively.
  std::vector<Value>& mutableItems();
  std::vector<Entry>& mutableEntries();

  friend bool operator==(const Value& a, const Value& b);

 private:
  // Alternatives in the order of Kind. One node is 40 bytes: a manifest of many short lines
  // costs a few times its size.
  std::variant<std::monostate, std::string, std::vector<Value>, std::vector<Entry>> v_;
};

struct Value::Entry {
  std::string key;
  Value value;
  friend bool operator==(const Entry& a, const Entry& b) { return a.key == b.key && a.value == b.value; }
};

}  // namespace olvenk::yaml
