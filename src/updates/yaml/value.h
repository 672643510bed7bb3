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
  enum class Kind : std::uint8_t { kNone, kString, kList, kMap };
  struct Entry;

  // Nothing (an absent value).
  Value() = default;
  static Value String(std::string text);
  static Value List();
  static Value Map();

  Kind Which() const { return static_cast<Kind>(v_.index()); }
  bool IsNone() const { return Which() == Kind::kNone; }
  bool IsString() const { return Which() == Kind::kString; }
  bool IsList() const { return Which() == Kind::kList; }
  bool IsMap() const { return Which() == Kind::kMap; }

  // The text of a string; empty for every other kind.
  const std::string& Text() const;
  // The items of a list; empty for every other kind.
  const std::vector<Value>& Items() const;
  // The entries of a mapping in the order their keys first appeared (a repeated key keeps
  // its first place and its last value); empty for every other kind.
  const std::vector<Entry>& Entries() const;

  // The value under key; nullptr when this is not a mapping or has no such key. Looks the
  // entries through one by one (manifest mappings hold a few dozen keys).
  const Value* Find(std::string_view key) const;
  // The string under key; empty when this is not a mapping, the key is missing, or its value
  // is not a string.
  std::string_view StringAt(std::string_view key) const;

  // Building (the reader): list items and mapping entries are appended in place. Only for a
  // list and a mapping respectively.
  std::vector<Value>& MutableItems();
  std::vector<Entry>& MutableEntries();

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
