// Value constructors, look-ups and comparison.
#include "updates/yaml/value.h"

#include <cassert>

namespace olvenk::yaml {
namespace {

// Builds manifest nodes and reads them without failing. Each factory puts one alternative into the
// variant, and the readers answer a value of another kind with the shared empty constants below.
// Look-ups rest on that: Find walks Entries() and StringAt goes through Find, so asking a string
// or an absent value for a key simply finds nothing.
const std::string kNoText;
const std::vector<Value> kNoItems;
const std::vector<Value::Entry> kNoEntries;

}  // namespace

Value Value::String(std::string text) {
  Value v;
  v.v_.emplace<std::string>(std::move(text));
  return v;
}

Value Value::List() {
  Value v;
  v.v_.emplace<std::vector<Value>>();
  return v;
}

Value Value::Map() {
  Value v;
  v.v_.emplace<std::vector<Entry>>();
  return v;
}

const std::string& Value::Text() const {
  const auto* s = std::get_if<std::string>(&v_);
  return s ? *s : kNoText;
}

const std::vector<Value>& Value::Items() const {
  const auto* l = std::get_if<std::vector<Value>>(&v_);
  return l ? *l : kNoItems;
}

const std::vector<Value::Entry>& Value::Entries() const {
  const auto* m = std::get_if<std::vector<Entry>>(&v_);
  return m ? *m : kNoEntries;
}

std::vector<Value>& Value::MutableItems() {
  assert(IsList() && "items appended to a value that is not a list");
  return *std::get_if<std::vector<Value>>(&v_);
}

std::vector<Value::Entry>& Value::MutableEntries() {
  assert(IsMap() && "entries appended to a value that is not a mapping");
  return *std::get_if<std::vector<Entry>>(&v_);
}

const Value* Value::Find(std::string_view key) const {
  for (const auto& e : Entries()) {
    if (e.key == key) return &e.value;
  }
  return nullptr;
}

// The view points into the stored text, so it must not outlive this value or a change to that
// entry.
std::string_view Value::StringAt(std::string_view key) const {
  const Value* v = Find(key);
  if (v == nullptr || !v->IsString()) return {};
  return v->Text();
}

// Kinds must match first. Mappings compare entry by entry in order, so equal keys in another order
// are unequal.
bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

}  // namespace olvenk::yaml
