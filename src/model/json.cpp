// Encoding and decoding of records through their field lists.
#include "model/json.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include <boost/json.hpp>

#include "model/detail/fields.h"
#include "model/json_writer.h"

namespace olvenk::model {
namespace json = boost::json;
using detail::Fields;

// Arena for parsing one record of a record file; larger records spill to the heap.
constexpr std::size_t kArenaBytes = 256 * 1024;

namespace {

// ---- encoding ----

struct Enc {
  JsonWriter& w;

  void value(const std::string& s) { w.String(s); }
  void value(std::int64_t i) { w.Int(i); }
  void value(bool b) { w.Bool(b); }
  void value(const olvenk::Time& t) { w.Time(t); }
  template <class T>
  void value(const std::vector<T>& list) {
    if (list.empty()) {
      w.Null();
      return;
    }
    w.BeginArray();
    for (const auto& e : list) value(e);
    w.EndArray();
  }
  template <class T>
  void value(const std::optional<T>& o) {
    if (!o) {
      w.Null();
      return;
    }
    value(*o);
  }
  template <class T>
    requires requires(Enc& e, const T& r) { Fields(e, r); }
  void value(const T& r) {
    w.BeginObject();
    Fields(*this, r);
    w.EndObject();
  }

  template <class T>
  void operator()(const char* key, const T& v) {
    w.Key(key);
    value(v);
  }
  template <class T>
  void omitempty(const char* key, const T& v) {
    if (v == T{}) return;
    w.Key(key);
    value(v);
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
  return "value";
}

struct Dec {
  const json::object* obj = nullptr;
  std::string* err = nullptr;

  void fail(const char* key, const json::value& v, const char* want) {
    if (err->empty()) *err = fmt::format("cannot unmarshal {} into field {} of type {}", kindOf(v), key, want);
  }

  // Each overload leaves the target unchanged on null, as the records' readers expect.
  void value(const char* key, const json::value& v, std::string& out) {
    if (v.is_null()) return;
    if (!v.is_string()) return fail(key, v, "string");
    out.assign(v.get_string().data(), v.get_string().size());
  }
  void value(const char* key, const json::value& v, std::int64_t& out) {
    if (v.is_null()) return;
    if (v.is_int64()) {
      out = v.get_int64();
    } else if (v.is_uint64() && v.get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      out = static_cast<std::int64_t>(v.get_uint64());
    } else if (v.is_double() && std::trunc(v.get_double()) == v.get_double() && std::abs(v.get_double()) < 9.2e18) {
      out = static_cast<std::int64_t>(v.get_double());
    } else {
      fail(key, v, "int");
    }
  }
  void value(const char* key, const json::value& v, bool& out) {
    if (v.is_null()) return;
    if (!v.is_bool()) return fail(key, v, "bool");
    out = v.get_bool();
  }
  void value(const char* key, const json::value& v, olvenk::Time& out) {
    if (v.is_null()) return;
    if (!v.is_string()) return fail(key, v, "time");
    auto t = olvenk::Time::Parse(std::string_view(v.get_string().data(), v.get_string().size()));
    if (!t) {
      if (err->empty()) *err = fmt::format("field {}: {}", key, t.error().message());
      return;
    }
    out = *t;
  }
  template <class T>
  void value(const char* key, const json::value& v, std::vector<T>& out) {
    if (v.is_null()) {
      out.clear();
      return;
    }
    if (!v.is_array()) return fail(key, v, "list");
    const auto& arr = v.get_array();
    out.clear();
    out.resize(arr.size());
    for (std::size_t i = 0; i < arr.size(); ++i) value(key, arr[i], out[i]);
  }
  // An object member fills an optional record (absent until then); null leaves it absent.
  template <class T>
  void value(const char* key, const json::value& v, std::optional<T>& out) {
    if (v.is_null()) return;
    T rec = out.value_or(T{});
    value(key, v, rec);
    out = std::move(rec);
  }
  template <class T>
    requires requires(Dec& d, T& r) { Fields(d, r); }
  void value(const char* key, const json::value& v, T& out) {
    if (v.is_null()) return;
    if (!v.is_object()) return fail(key, v, "object");
    Dec sub{&v.get_object(), err};
    Fields(sub, out);
  }

  template <class T>
  void operator()(const char* key, T& out) {
    if (!err->empty()) return;
    auto it = obj->find(key);
    if (it == obj->end()) return;
    value(key, it->value(), out);
  }
  template <class T>
  void omitempty(const char* key, T& out) {
    (*this)(key, out);
  }
};

}  // namespace

const ErrorTag kSyntaxError{"syntax error"};

namespace {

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
  e.value(record);
  return out;
}

template <class T>
Status ArrayToJSONChunks(const std::vector<const T*>& records, const std::function<Status(std::string_view)>& sink,
                         std::size_t chunk) {
  std::string buf;
  buf.reserve(chunk + 64 * 1024);
  buf.push_back('[');
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i) buf.push_back(',');
    JsonWriter w(buf);
    Enc e{w};
    e.value(*records[i]);
    if (buf.size() >= chunk) {
      if (auto st = sink(buf); !st) return st;
      buf.clear();
    }
  }
  buf.push_back(']');
  return sink(buf);
}

template <class T>
Status FromValue(const json::value& v, T& into) {
  std::string err;
  if (!v.is_object()) return Failf("cannot unmarshal {} into a record", kindOf(v));
  Dec d{&v.get_object(), &err};
  Fields(d, into);
  if (!err.empty()) return Fail(err);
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
  for (const T* r : records) e.value(*r);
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
    int depth = 0;
    for (; i < t.size(); ++i) {
      char c = t[i];
      if (c == '"') {
        // Jump from quote to quote; a quote preceded by an odd run of backslashes is escaped.
        for (;;) {
          const void* q = std::memchr(t.data() + i + 1, '"', t.size() - i - 1);
          if (!q) return false;
          i = static_cast<std::size_t>(static_cast<const char*>(q) - t.data());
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
Status ArrayFromJSONEach(std::string_view text, const std::function<void(T&&)>& each) {
  // Each element is parsed on its own into a small reused arena, so loading a large table never
  // builds one huge document in memory.
  std::vector<std::string_view> parts;
  if (!splitArray(text, parts)) {
    json::error_code ec;
    json::value v = json::parse(text, ec);
    if (ec) return Fail(Error(ec.message(), 0, &kSyntaxError));
    if (!v.is_array()) return Failf("cannot unmarshal {} into a list of records", kindOf(v));
    return Fail(Error("malformed array", 0, &kSyntaxError));
  }
  static thread_local std::unique_ptr<unsigned char[]> arena(new unsigned char[kArenaBytes]);
  unsigned char scratch[4096];
  json::parse_options opt;
  opt.max_depth = 64;
  json::parser p(json::storage_ptr(), opt, scratch, sizeof scratch);
  for (auto part : parts) {
    json::monotonic_resource mr(arena.get(), kArenaBytes);
    p.reset(&mr);
    json::error_code ec;
    p.write(part.data(), part.size(), ec);
    if (ec) return Fail(Error(ec.message(), 0, &kSyntaxError));
    json::value v = p.release();
    T rec{};
    if (auto st = FromValue(v, rec); !st) return st;
    each(std::move(rec));
  }
  return {};
}

template <class T>
Result<std::vector<T>> ArrayFromJSON(std::string_view text) {
  std::vector<T> out;
  auto st = ArrayFromJSONEach<T>(text, [&](T&& r) { out.push_back(std::move(r)); });
  if (!st) return std::unexpected(st.error());
  return out;
}

bool ValidJSON(std::string_view text) {
  std::string err;
  parse(text, err);
  return err.empty();
}

#define OLVENK_JSON_INSTANTIATE(T)                                                    \
  template std::string ToJSON<T>(const T&);                                           \
  template Status FromJSON<T>(std::string_view, T&);                                  \
  template Status FromValue<T>(const json::value&, T&);                               \
  template std::string ArrayToJSON<T>(const std::vector<const T*>&);                  \
  template Status ArrayToJSONChunks<T>(const std::vector<const T*>&,                   \
                                       const std::function<Status(std::string_view)>&, std::size_t); \
  template Result<std::vector<T>> ArrayFromJSON<T>(std::string_view);                 \
  template Status ArrayFromJSONEach<T>(std::string_view, const std::function<void(T&&)>&);

OLVENK_JSON_INSTANTIATE(Client)
OLVENK_JSON_INSTANTIATE(Build)
OLVENK_JSON_INSTANTIATE(App)
OLVENK_JSON_INSTANTIATE(AppVersion)
OLVENK_JSON_INSTANTIATE(Image)
OLVENK_JSON_INSTANTIATE(Edition)
OLVENK_JSON_INSTANTIATE(ISO)
OLVENK_JSON_INSTANTIATE(DriverPack)
OLVENK_JSON_INSTANTIATE(DriverVersion)
OLVENK_JSON_INSTANTIATE(CatalogEntry)
OLVENK_JSON_INSTANTIATE(VendorCatalog)
OLVENK_JSON_INSTANTIATE(Device)
OLVENK_JSON_INSTANTIATE(Hardware)
OLVENK_JSON_INSTANTIATE(Deployment)
OLVENK_JSON_INSTANTIATE(StepState)
OLVENK_JSON_INSTANTIATE(AppResult)
OLVENK_JSON_INSTANTIATE(Prestage)
OLVENK_JSON_INSTANTIATE(Batch)
OLVENK_JSON_INSTANTIATE(Job)
OLVENK_JSON_INSTANTIATE(Incident)
OLVENK_JSON_INSTANTIATE(AuditEntry)
OLVENK_JSON_INSTANTIATE(BootFile)
OLVENK_JSON_INSTANTIATE(Settings)
OLVENK_JSON_INSTANTIATE(Variable)
OLVENK_JSON_INSTANTIATE(Script)
OLVENK_JSON_INSTANTIATE(Disk)
OLVENK_JSON_INSTANTIATE(Detection)
OLVENK_JSON_INSTANTIATE(Tweaks)
OLVENK_JSON_INSTANTIATE(Source)
OLVENK_JSON_INSTANTIATE(AgentFileRef)
OLVENK_JSON_INSTANTIATE(ConfirmedDisk)
OLVENK_JSON_INSTANTIATE(WinPEPlan)
OLVENK_JSON_INSTANTIATE(FirstbootApp)
OLVENK_JSON_INSTANTIATE(FirstbootPlan)
OLVENK_JSON_INSTANTIATE(HelloRequest)
OLVENK_JSON_INSTANTIATE(HelloReply)
OLVENK_JSON_INSTANTIATE(AgentChoices)
OLVENK_JSON_INSTANTIATE(SelectRequest)
OLVENK_JSON_INSTANTIATE(ProgressReport)
OLVENK_JSON_INSTANTIATE(CompleteReport)
OLVENK_JSON_INSTANTIATE(AgentConfig)
OLVENK_JSON_INSTANTIATE(DeployConfig)

}  // namespace olvenk::model
