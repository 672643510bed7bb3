// The manifest reader: a cursor over content lines and the block, mapping and list steps.
#include "updates/yaml/parse_yaml.h"

#include <functional>

#include "base/strings.h"
#include "updates/yaml/detail/text.h"
#include "updates/yaml/limits.h"

namespace olvenk::yaml {
namespace {

using detail::scalar;
using detail::splitKey;
using detail::stripComment;

// One content line. The list step may rewrite indent and text in place.
struct Line {
  std::size_t begin = 0;         // first byte of the raw line
  std::size_t next = 0;          // first byte of the line after it
  std::size_t indent = 0;        // leading spaces (a tab is content)
  std::size_t blanksBefore = 0;  // blank lines between the previous content line and this one
  std::string_view text;         // after the indentation, trailing comment cut
};

bool isListItem(std::string_view text) { return text == "-" || text.starts_with("- "); }

bool isBlockIndicator(std::string_view v) {
  return v == "|" || v == ">" || v == "|-" || v == ">-" || v == "|+" || v == ">+";
}

bool isBlank(std::string_view raw) { return Trim(raw, " \t").empty(); }

// Sets a mapping key; a repeated key keeps its first place and takes the last value. Past
// kIndexFrom keys, positions are found through an open-addressing table of entry positions.
class MapBuilder {
 public:
  void Set(std::string key, Value v) {
    auto& entries = map_.MutableEntries();
    if (std::size_t at = find(entries, key); at != kNone) {
      entries[at].value = std::move(v);
      return;
    }
    entries.push_back(Value::Entry{std::move(key), std::move(v)});
    if (!slots_.empty() || entries.size() > kIndexFrom) remember(entries);
  }
  Value Take() { return std::move(map_); }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  static std::size_t hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

  std::size_t find(const std::vector<Value::Entry>& entries, std::string_view key) const {
    if (slots_.empty()) {
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].key == key) return i;
      }
      return kNone;
    }
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash(key) & mask; slots_[i] != 0; i = (i + 1) & mask) {
      if (entries[slots_[i] - 1].key == key) return slots_[i] - 1;
    }
    return kNone;
  }

  // Adds the last entry; the table stays at most half full.
  void remember(const std::vector<Value::Entry>& entries) {
    if (entries.size() * 2 <= slots_.size()) {
      place(entries, entries.size() - 1);
      return;
    }
    std::size_t size = 64;
    while (size < entries.size() * 4) size *= 2;
    slots_.assign(size, 0);
    for (std::size_t i = 0; i < entries.size(); ++i) place(entries, i);
  }

  void place(const std::vector<Value::Entry>& entries, std::size_t pos) {
    std::size_t mask = slots_.size() - 1;
    std::size_t i = hash(entries[pos].key) & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = pos + 1;
  }

  Value map_ = Value::Map();
  std::vector<std::size_t> slots_;  // entry position + 1; 0 is free
};

class Parser {
 public:
  explicit Parser(std::string_view src) : src_(src) { advance(); }

  Value Document() {
    if (end_) return {};
    return block(cur_.indent);
  }

 private:
  // Moves to the next content line (end_ when there is none).
  void advance() {
    std::size_t blanks = 0;
    while (pos_ < src_.size()) {
      std::size_t begin = pos_;
      std::size_t nl = src_.find('\n', pos_);
      std::size_t stop = nl == std::string_view::npos ? src_.size() : nl;
      pos_ = nl == std::string_view::npos ? src_.size() : nl + 1;
      auto raw = src_.substr(begin, stop - begin);
      if (nl != std::string_view::npos && raw.ends_with('\r')) raw.remove_suffix(1);
      std::size_t indent = raw.find_first_not_of(' ');
      if (indent == std::string_view::npos) indent = raw.size();
      auto rest = raw.substr(indent);
      if (rest.empty() || rest.front() == '#' || rest == "---" || rest == "...") {
        if (isBlank(raw)) ++blanks;
        continue;
      }
      cur_ = Line{begin, pos_, indent, blanks, stripComment(rest)};
      return;
    }
    end_ = true;
    cur_ = Line{src_.size(), src_.size(), 0, blanks, {}};
  }

  // Counts nesting; past kMaxDepth the caller skips the container.
  struct Nest {
    explicit Nest(std::size_t& d) : depth(d) { ++depth; }
    ~Nest() { --depth; }
    bool TooDeep() const { return depth > kMaxDepth; }
    std::size_t& depth;
  };

  Value block(std::size_t indent) {
    if (end_) return {};
    return isListItem(cur_.text) ? list(indent) : mapping(indent);
  }

  Value mapping(std::size_t indent) {
    Nest nest(depth_);
    if (nest.TooDeep()) {
      while (!end_ && (cur_.indent > indent || (cur_.indent == indent && !isListItem(cur_.text)))) advance();
      return Value::Map();
    }
    MapBuilder m;
    while (!end_) {
      if (cur_.indent < indent) break;
      if (cur_.indent > indent) {  // belongs to nothing around it
        advance();
        continue;
      }
      if (isListItem(cur_.text)) break;
      auto kv = splitKey(cur_.text);
      if (!kv) {
        advance();
        continue;
      }
      std::size_t after = cur_.next;
      advance();
      std::string_view v = kv->value;
      Value value;
      if (isBlockIndicator(v)) {
        value = Value::String(blockScalar(after, indent, v.front() == '>'));
      } else if (!v.empty()) {
        value = folded(v, indent);
      } else if (!end_ && (cur_.indent > indent || (cur_.indent == indent && isListItem(cur_.text)))) {
        value = block(cur_.indent);
      } else {
        value = Value::String("");
      }
      m.Set(std::move(kv->key), std::move(value));
    }
    return m.Take();
  }

  Value list(std::size_t indent) {
    Nest nest(depth_);
    if (nest.TooDeep()) {
      while (!end_ && (cur_.indent > indent || (cur_.indent == indent && isListItem(cur_.text)))) advance();
      return Value::List();
    }
    Value l = Value::List();
    while (!end_) {
      if (cur_.indent < indent) break;
      if (cur_.indent > indent) {
        advance();
        continue;
      }
      if (!isListItem(cur_.text)) break;
      auto item = cur_.text.substr(1);
      if (item.starts_with(' ')) item.remove_prefix(1);
      if (!item.empty() && item.front() != '"' && item.front() != '\'' && splitKey(item)) {
        // A mapping that starts on the item's line: later keys line up with its first key.
        cur_.indent = indent + (cur_.text.size() - item.size());
        cur_.text = item;
        l.MutableItems().push_back(mapping(cur_.indent));
      } else if (!item.empty()) {
        advance();
        l.MutableItems().push_back(folded(item, indent));
      } else {
        advance();
        l.MutableItems().push_back(!end_ && cur_.indent > indent ? block(cur_.indent) : Value());
      }
    }
    return l;
  }

  // A scalar whose text may go on over the following lines indented deeper than its owner.
  Value folded(std::string_view first, std::size_t owner) {
    if (end_ || cur_.indent <= owner) return scalar(first);
    std::string text(first);
    while (!end_ && cur_.indent > owner) {
      if (cur_.blanksBefore == 0) {
        text.push_back(' ');
      } else {
        text.append(cur_.blanksBefore, '\n');
      }
      text.append(TrimSpace(cur_.text));
      advance();
    }
    return scalar(text);
  }

  // The raw lines from `from` up to the next content line indented at most `owner`, with the
  // indentation of the first non-blank line removed.
  std::string blockScalar(std::size_t from, std::size_t owner, bool fold) {
    while (!end_ && cur_.indent > owner) advance();
    std::size_t stop = end_ ? src_.size() : cur_.begin;
    std::string out;
    std::size_t blockIndent = std::string_view::npos;
    bool first = true;
    for (std::size_t p = from; p < stop;) {
      std::size_t nl = src_.find('\n', p);
      std::size_t lineEnd = nl == std::string_view::npos || nl > stop ? stop : nl;
      auto raw = src_.substr(p, lineEnd - p);
      if (nl != std::string_view::npos && nl < stop && raw.ends_with('\r')) raw.remove_suffix(1);
      p = lineEnd == stop ? stop : lineEnd + 1;
      if (!first) out.push_back(fold ? ' ' : '\n');
      first = false;
      if (TrimSpace(raw).empty()) continue;
      std::size_t spaces = raw.find_first_not_of(' ');
      if (blockIndent == std::string_view::npos) blockIndent = spaces;
      out.append(spaces >= blockIndent ? raw.substr(blockIndent) : raw);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }

  std::string_view src_;
  std::size_t pos_ = 0;
  bool end_ = false;
  Line cur_;
  std::size_t depth_ = 0;
};

}  // namespace

Value ParseYAML(std::string_view text) { return Parser(text).Document(); }

}  // namespace olvenk::yaml
