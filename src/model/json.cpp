// Encoding and decoding of records through their field lists.
#include "model/json.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>

#include <boost/json.hpp>

#include "model/detail/fields.h"
#include "model/detail/record_list.h"
#include "model/json_writer.h"

namespace olvenk::model {
namespace json = boost::json;
using detail::Fields;

// Arena for parsing one record of a record file; larger records spill to the heap.
constexpr std::size_t kArenaBytes = std::size_t{256} * 1024;

namespace {

// ---- encoding ----

struct Enc {
  JsonWriter& w;

  void Value(const std::string& s) { w.String(s); }
  void Value(std::int64_t i) { w.Int(i); }
  void Value(bool b) { w.Bool(b); }
  void Value(const olvenk::Time& t) { w.Time(t); }
  void Value(const RawJSON& r) {
    // Writing nothing after a key would leave broken JSON, so an empty text becomes null. Other
    // text is passed to the writer as it stands, without being parsed here.
    if (r.Text.empty()) {
      w.Null();
      return;
    }
    w.Raw(r.Text);
  }
  // A map is an object with its keys in order ({} when empty).
  template <class T>
  void Value(const std::map<std::string, T>& m) {
    w.BeginObject();
    for (const auto& [k, e] : m) {
      w.Key(k);
      Value(e);
    }
    w.EndObject();
  }
  template <Enumerated E>
  void Value(E e) {
    w.String(Text(e));
  }
  template <class T>
  void Value(const std::vector<T>& list) {
    // An empty list is written as null, and the decoder turns null back into an empty list. Fields
    // that must show [] use nonnull instead.
    if (list.empty()) {
      w.Null();
      return;
    }
    w.BeginArray();
    for (const auto& e : list) Value(e);
    w.EndArray();
  }
  template <class T>
  void Value(const std::optional<T>& o) {
    if (!o) {
      w.Null();
      return;
    }
    Value(*o);
  }
  template <class T>
    requires requires(Enc& e, const T& r) { Fields(e, r); }
  // Fields calls back into this encoder once per listed field, through operator(), omitempty or
  // nonnull. A nested record comes back here, so the whole tree goes through one writer.
  void Value(const T& r) {
    w.BeginObject();
    Fields(*this, r);
    w.EndObject();
  }

  // Writes the key even when the value is zero, so readers see 0, "" or null rather than a missing
  // member.
  template <class T>
  void operator()(const char* key, const T& v) {
    w.Key(key);
    Value(v);
  }
  // Leaves out key and value when the value equals its default: 0, false, "", an empty list, or a
  // nested record whose fields are all default. An optional that holds a default record is still
  // written.
  template <class T>
  void omitempty(const char* key, const T& v) {
    // An optional is compared by presence: GCC warns about the empty temporary otherwise.
    if constexpr (requires { v.has_value(); }) {
      if (!v.has_value()) return;
    } else if (v == T{}) {
      return;
    }
    w.Key(key);
    Value(v);
  }
  // A list written as [] when empty, not null.
  template <class T>
  void nonnull(const char* key, const std::vector<T>& list) {
    w.Key(key);
    w.BeginArray();
    for (const auto& e : list) Value(e);
    w.EndArray();
  }
};

// ---- decoding ----

const char* kindOf(const json::value& v) {
  switch (v.kind()) {
    case json::kind::null: return "null";
    case json::kind::bool_: return "bool";
    case json::kind::int64:
    case json::kind::uint64:
    case json::kind::double_: return "number";
    case json::kind::string: return "string";
    case json::kind::array: return "array";
    case json::kind::object: return "object";
  }
  // Reached only by a kind outside the cases above.
  return "value";
}

// Where a value sits in its record, kept as a chain on the stack and spelt out only for a report.
struct Path {
  // Points to a Path in a calling frame, so a Path must not be kept after the decode call that
  // made it returns.
  const Path* parent = nullptr;
  const char* key = nullptr;  // nullptr: element `index` of the parent list
  std::size_t index = 0;

  // Builds the text from the outermost place inwards. Key "Disks", then index 2, then key "Model"
  // gives "Disks", "Disks[2]" and finally "Disks[2].Model"; the dot goes only before a key that
  // follows something.
  std::string Text() const {
    std::string out = parent ? parent->Text() : std::string();
    if (!key) return out + "[" + std::to_string(index) + "]";
    if (!out.empty()) out.push_back('.');
    return out + key;
  }
};

// What one decode found: in strict mode the first failure ends it; in tolerant mode every
// failing value is reset to its zero value and listed.
struct Report {
  bool tolerant = false;
  std::string err;
  std::vector<FieldProblem> problems;

  // True only in strict mode after a failure. A tolerant decode runs to its end however many
  // problems it lists.
  bool Stopped() const { return !tolerant && !err.empty(); }
  // Strict mode keeps the first message and ignores later ones. The path is not stored separately
  // there, because the decoder's messages already name the field.
  void Add(const Path& at, std::string message) {
    if (tolerant) {
      problems.push_back({at.Text(), std::move(message)});
    } else if (err.empty()) {
      err = std::move(message);
    }
  }
};

// Offers the same three entry points as Enc, so one field list drives both directions. Fields not
// found in the object keep what the target held, and members outside the field list are never
// looked up.
struct Dec {
  const json::object* obj = nullptr;
  Report* rep = nullptr;
  const Path* at = nullptr;  // this object's own place; nullptr for the record itself

  template <class T>
  void Fail(const Path& p, const json::value& v, const char* want, T& out) {
    rep->Add(p, fmt::format("cannot unmarshal {} into field {} of type {}", kindOf(v), p.Text(), want));
    out = T{};
  }

  // Each overload leaves the target unchanged on null, as the records' readers expect.
  void Value(const Path& p, const json::value& v, std::string& out) {
    if (v.is_null()) return;
    if (!v.is_string()) return Fail(p, v, "string", out);
    out.assign(v.get_string().data(), v.get_string().size());
  }
  // Accepts each number form that fits exactly: 3.0 and 1e3 are read as 3 and 1000, while 2.5 is
  // refused. The double limit of 9.2e18 lies just below 2^63 (about 9.223e18), because casting a
  // double outside the integer range is undefined.
  void Value(const Path& p, const json::value& v, std::int64_t& out) {
    if (v.is_null()) return;
    if (v.is_int64()) {
      out = v.get_int64();
    } else if (v.is_uint64() &&
               v.get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      out = static_cast<std::int64_t>(v.get_uint64());
    } else if (v.is_double() && std::trunc(v.get_double()) == v.get_double() && std::abs(v.get_double()) < 9.2e18) {
      out = static_cast<std::int64_t>(v.get_double());
    } else {
      Fail(p, v, "int", out);
    }
  }
  void Value(const Path& p, const json::value& v, bool& out) {
    if (v.is_null()) return;
    if (!v.is_bool()) return Fail(p, v, "bool", out);
    out = v.get_bool();
  }
  void Value(const Path& p, const json::value& v, olvenk::Time& out) {
    if (v.is_null()) return;
    if (!v.is_string()) return Fail(p, v, "time", out);
    auto t = olvenk::Time::Parse(std::string_view(v.get_string().data(), v.get_string().size()));
    if (!t) {
      // Reported directly rather than through Fail, so the message carries the time parser's own
      // reason instead of a mere kind mismatch.
      rep->Add(p, fmt::format("field {}: {}", p.Text(), t.error().Message()));
      out = olvenk::Time{};
      return;
    }
    out = *t;
  }
  void Value(const Path&, const json::value& v, RawJSON& out) {
    if (v.is_null()) return;
    // The value is serialized again from its parsed form, so the original spacing is not kept.
    out.Text = json::serialize(v);
  }
  template <class T>
  void Value(const Path& p, const json::value& v, std::map<std::string, T>& out) {
    if (v.is_null()) {
      // Null empties the map instead of leaving it alone, so entries from an earlier value don't
      // survive.
      out.clear();
      return;
    }
    if (!v.is_object()) return Fail(p, v, "object", out);
    out.clear();
    for (const auto& m : v.get_object()) {
      if (rep->Stopped()) break;
      // Indexing creates the entry before its value is decoded. In tolerant mode a bad value
      // therefore stays under its key as a zero value and is listed as a problem.
      Value(Path{&p, m.key_c_str(), 0}, m.value(), out[std::string(m.key())]);
    }
  }
  // An enum takes only the texts of its table: a text from a newer version is refused, never
  // read as some other value.
  template <Enumerated E>
  void Value(const Path& p, const json::value& v, E& out) {
    if (v.is_null()) return;
    if (!v.is_string()) return Fail(p, v, "string", out);
    std::string_view text(v.get_string().data(), v.get_string().size());
    if (auto e = FromText<E>(text)) {
      out = *e;
      return;
    }
    std::string known;
    // Lists the accepted texts, separated by commas, so the report shows what would have been
    // valid.
    for (const auto& t : TextsOf(E{})) known += (known.empty() ? "" : ", ") + std::string(t.text);
    rep->Add(p, fmt::format("field {}: unknown value {} (known: {})", p.Text(), Quote(text), known));
    out = E{};
  }
  template <class T>
  void Value(const Path& p, const json::value& v, std::vector<T>& out) {
    if (v.is_null()) {
      out.clear();
      return;
    }
    if (!v.is_array()) return Fail(p, v, "list", out);
    const auto& arr = v.get_array();
    out.clear();
    // Sized up front so each element keeps its position. Read tolerantly into a list of strings,
    // ["a", 5, "b"] becomes "a", "", "b" with one problem at index 1.
    out.resize(arr.size());
    for (std::size_t i = 0; i < arr.size() && !rep->Stopped(); ++i) Value(Path{&p, nullptr, i}, arr[i], out[i]);
  }
  // An object member fills an optional record (absent until then); null leaves it absent.
  template <class T>
  void Value(const Path& p, const json::value& v, std::optional<T>& out) {
    if (v.is_null()) return;
    // Starts from the record already present, so an object naming only some members changes just
    // those. In tolerant mode a value of the wrong kind leaves a present record with default
    // fields, not an absent one.
    T rec = out.value_or(T{});
    Value(p, v, rec);
    out = std::move(rec);
  }
  template <class T>
    requires requires(Dec& d, T& r) { Fields(d, r); }
  void Value(const Path& p, const json::value& v, T& out) {
    if (v.is_null()) return;
    if (!v.is_object()) return Fail(p, v, "object", out);
    // The nested decoder shares the report, so a strict failure deep inside also stops the outer
    // records. It takes p as its place, which gives nested fields their full path.
    Dec sub{&v.get_object(), rep, &p};
    Fields(sub, out);
  }

  template <class T>
  void operator()(const char* key, T& out) {
    // Fields still visits the remaining fields after a strict failure; this check turns those
    // visits into no-ops.
    if (rep->Stopped()) return;
    auto it = obj->find(key);
    if (it == obj->end()) return;
    Value(Path{at, key, 0}, it->value(), out);
  }
  // Whether a default is left out or an empty list is written as [] matters only when encoding, so
  // reading treats these fields like the others.
  template <class T>
  void omitempty(const char* key, T& out) {
    (*this)(key, out);
  }
  template <class T>
  void nonnull(const char* key, T& out) {
    (*this)(key, out);
  }
};

// Decodes an object's fields into `into` through its field list.
template <class T>
Report decodeRecord(const json::value& v, T& into, bool tolerant) {
  Report rep;
  rep.tolerant = tolerant;
  if (!v.is_object()) {
    // The one failure that lands in err even when a tolerant decode was asked for, so a caller
    // walking an array ends there instead of skipping the element.
    rep.err = fmt::format("cannot unmarshal {} into a record", kindOf(v));
    rep.tolerant = false;  // not a record at all: nothing to reset
    return rep;
  }
  Dec d{&v.get_object(), &rep, nullptr};
  Fields(d, into);
  return rep;
}

}  // namespace

// Attached to errors about text that is not well-formed JSON. Errors for values of the wrong type
// are raised without it, which lets a caller tell the two apart.
const ErrorTag kSyntaxError{"syntax error"};

namespace {

// Leaves err untouched on success, so callers pass an empty string and test whether it was filled.
// Nesting deeper than max_depth counts as an error too.
json::value parse(std::string_view text, std::string& err) {
  json::error_code ec;
  json::parse_options opt;
  opt.max_depth = 64;
  json::value v = json::parse(text, ec, {}, opt);
  if (ec) err = ec.message();
  return v;
}

}  // namespace

template <class T>
std::string ToJSON(const T& record) {
  std::string out;
  JsonWriter w(out);
  Enc e{w};
  e.Value(record);
  return out;
}

template <class T>
Status ArrayToJSONChunks(const std::vector<const T*>& records, const std::function<Status(std::string_view)>& sink,
                         std::size_t chunk) {
  std::string buf;
  // The buffer is flushed only after a record takes it past chunk, so the extra 64 KiB leaves room
  // for that last record without reallocating.
  buf.reserve(chunk + std::size_t{64} * 1024);
  buf.push_back('[');
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i) buf.push_back(',');
    // Each record gets a fresh writer, while brackets and commas are pushed by hand, since one
    // array may span several buffers. With records larger than chunk the sink sees "[{...}",
    // ",{...}" and finally "]".
    JsonWriter w(buf);
    Enc e{w};
    e.Value(*records[i]);
    if (buf.size() >= chunk) {
      // A failing sink ends the work at once, without the closing bracket. The sink must use or
      // copy the text before it returns, because the buffer is then cleared and refilled.
      if (auto st = sink(buf); !st) return st;
      buf.clear();
    }
  }
  buf.push_back(']');
  // Runs even without records, so an empty list reaches the sink as "[]" in a single call.
  return sink(buf);
}

template <class T>
Status FromValue(const json::value& v, T& into) {
  // Strict: the first failure is returned. Fields decoded before it have already been written to
  // into, so a caller should not use the record after an error.
  auto rep = decodeRecord(v, into, false);
  if (!rep.err.empty()) return Fail(rep.err);
  return {};
}

template <class T>
Status FromJSON(std::string_view text, T& into) {
  std::string err;
  json::value v = parse(text, err);
  if (!err.empty()) return Fail(Error(err, 0, &kSyntaxError));
  return FromValue(v, into);
}

template <class T>
std::string ArrayToJSON(const std::vector<const T*>& records) {
  std::string out;
  out.reserve(records.size() * 512);
  JsonWriter w(out);
  Enc e{w};
  w.BeginArray();
  // Each pointer is dereferenced unchecked, so the list must hold no null pointers.
  for (const T* r : records) e.Value(*r);
  w.EndArray();
  return out;
}

namespace {

// Splits a JSON array into the text of its elements without parsing them; false when the text
// is not shaped like an array (the full parser then reports what is wrong).
bool splitArray(std::string_view t, std::vector<std::string_view>& out) {
  std::size_t i = 0;
  auto skipWS = [&] {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\n' || t[i] == '\r' || t[i] == '\t')) ++i;
  };
  skipWS();
  // Leading whitespace is allowed, but the first other character must open an array.
  if (i >= t.size() || t[i] != '[') return false;
  ++i;
  skipWS();
  if (i < t.size() && t[i] == ']') {
    ++i;
    skipWS();
    return i == t.size();
  }
  for (;;) {
    std::size_t start = i;
    // Counts open braces and brackets together without matching their kinds; the parser that later
    // reads each element checks that. In [1, {"a":[2,3]}] the comma between 2 and 3 sits at depth
    // 2 and so does not split.
    int depth = 0;
    for (; i < t.size(); ++i) {
      char c = t[i];
      if (c == '"') {
        // Jump from quote to quote; a quote preceded by an odd run of backslashes is escaped.
        for (;;) {
          const void* q = std::memchr(t.data() + i + 1, '"', t.size() - i - 1);
          if (!q) return false;
          i = static_cast<std::size_t>(static_cast<const char*>(q) - t.data());
          // The count stops at the opening quote at the latest, as that is no backslash. One
          // backslash before a quote escapes it and the search goes on; two form an escaped
          // backslash, so the quote ends the string.
          std::size_t back = 0;
          while (t[i - 1 - back] == '\\') ++back;
          if (back % 2 == 0) break;
        }
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (depth == 0) break;
        --depth;
      } else if (c == ',' && depth == 0) {
        break;
      }
    }
    if (i >= t.size() || depth != 0) return false;
    // The pieces are views into the caller's text, which must outlive them. Whitespace around an
    // element stays in the piece, since the parser skips it.
    out.push_back(t.substr(start, i - start));
    if (t[i] == ']') {
      ++i;
      skipWS();
      return i == t.size();
    }
    ++i;  // the comma
  }
}

}  // namespace

template <class T>
Status ArrayFromJSONEach(std::string_view text, const std::function<void(T&&)>& each, const ProblemSink& problems) {
  // Each element is parsed on its own into a small reused arena, so loading a large table never
  // builds one huge document in memory.
  std::vector<std::string_view> parts;
  if (!splitArray(text, parts)) {
    // Parses the whole text only to find a precise message. Valid JSON of another shape, such as
    // an object, gets the error about its kind instead of a syntax error.
    json::error_code ec;
    json::value v = json::parse(text, ec);
    if (ec) return Fail(Error(ec.message(), 0, &kSyntaxError));
    if (!v.is_array()) return Failf("cannot unmarshal {} into a list of records", kindOf(v));
    return Fail(Error("malformed array", 0, &kSyntaxError));
  }
  // One arena per thread, allocated at the first load and kept for later ones, so parallel loads
  // don't share memory.
  static thread_local std::unique_ptr<unsigned char[]> arena(new unsigned char[kArenaBytes]);
  unsigned char scratch[4096];
  json::parse_options opt;
  opt.max_depth = 64;
  json::parser p(json::storage_ptr(), opt, scratch, sizeof scratch);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // A new resource for each element starts again at the front of the arena and frees what the
    // previous one spilled to the heap. It is declared before v because the parsed value lives in
    // its memory and must be destroyed first.
    json::monotonic_resource mr(arena.get(), kArenaBytes);
    p.reset(&mr);
    json::error_code ec;
    p.write(parts[i].data(), parts[i].size(), ec);
    if (ec) return Fail(Error(ec.message(), 0, &kSyntaxError));
    json::value v = p.release();
    T rec{};
    // Giving a sink is what selects tolerant mode; without one the first bad value ends the load.
    auto rep = decodeRecord(v, rec, problems != nullptr);
    // Records before this one have already been handed to each, so a caller that needs all or
    // nothing must discard them on an error.
    if (!rep.err.empty()) return Fail(rep.err);
    if (!rep.problems.empty()) {
      std::string id;
      // Read after decoding, so the id is empty when the record has no such member or the member
      // was itself reset. Types without an ID field report an empty id.
      if constexpr (requires { rec.ID; }) id = rec.ID;
      // Problems are told before the record is moved out, with its zero-based position in the
      // array.
      for (const auto& fp : rep.problems) problems(i, id, fp);
    }
    each(std::move(rec));
  }
  return {};
}

// Collects into a local list, so the caller gets either the complete list or an error, never a
// partial result.
template <class T>
Result<std::vector<T>> ArrayFromJSON(std::string_view text) {
  std::vector<T> out;
  auto st = ArrayFromJSONEach<T>(text, [&](T&& r) { out.push_back(std::move(r)); });
  if (!st) return std::unexpected(st.error());
  return out;
}

// Shares parse with FromJSON, so the same depth limit applies. Empty text is not valid.
bool ValidJSON(std::string_view text) {
  std::string err;
  parse(text, err);
  return err.empty();
}

namespace {

// Drops the decoded records, as only the status and the reported problems matter. Its signature
// doesn't mention T, which lets the instances for different records share one table.
template <class T>
Status decodeFile(std::string_view text, const ProblemSink& problems) {
  return ArrayFromJSONEach<T>(
      text, [](T&&) {}, problems);
}

struct StoredKind {
  std::string_view collection;
  Status (*decode)(std::string_view, const ProblemSink&);
};

constexpr StoredKind kStoredKinds[] = {
    {"clients", decodeFile<Client>},     {"builds", decodeFile<Build>},
    {"apps", decodeFile<App>},           {"images", decodeFile<Image>},
    {"isos", decodeFile<ISO>},           {"drivers", decodeFile<DriverPack>},
    {"devices", decodeFile<Device>},     {"deployments", decodeFile<Deployment>},
    {"prestages", decodeFile<Prestage>}, {"batches", decodeFile<Batch>},
    {"jobs", decodeFile<Job>},           {"incidents", decodeFile<Incident>},
    {"audit", decodeFile<AuditEntry>},
};

}  // namespace

// Matches the exact name in the same table DecodeRecordFile searches, so both accept the same
// collections.
bool IsCollection(std::string_view name) {
  return std::any_of(std::begin(kStoredKinds), std::end(kStoredKinds),
                     [&](const StoredKind& k) { return k.collection == name; });
}

Status DecodeRecordFile(std::string_view collection, std::string_view text, const ProblemSink& problems) {
  for (const auto& k : kStoredKinds) {
    if (k.collection != collection) continue;
    // Empty text counts as a file without records, although the parser would refuse it. The test
    // comes after the name match, so an unknown collection still fails.
    if (text.empty()) return {};
    // Always tolerant: a sink that ignores what it is told still makes values reset, not fail.
    static const ProblemSink ignore = [](std::size_t, const std::string&, const FieldProblem&) {};
    return k.decode(text, problems ? problems : ignore);
  }
  return Failf("unknown collection {}", Quote(collection));
}

// The template bodies live in this source file, so other files can link only to the instances made
// here. A type left out of the record list compiles in its callers but fails at link time.
#define OLVENK_JSON_INSTANTIATE(T)                                                                                   \
  template std::string ToJSON<T>(const T&);                                                                          \
  template Status FromJSON<T>(std::string_view, T&);                                                                 \
  template Status FromValue<T>(const json::value&, T&);                                                              \
  template std::string ArrayToJSON<T>(const std::vector<const T*>&);                                                 \
  template Status ArrayToJSONChunks<T>(const std::vector<const T*>&, const std::function<Status(std::string_view)>&, \
                                       std::size_t);                                                                 \
  template Result<std::vector<T>> ArrayFromJSON<T>(std::string_view);                                                \
  template Status ArrayFromJSONEach<T>(std::string_view, const std::function<void(T&&)>&, const ProblemSink&);

OLVENK_RECORD_TYPES(OLVENK_JSON_INSTANTIATE)
#undef OLVENK_JSON_INSTANTIATE

}  // namespace olvenk::model
