// Encoding and decoding of records through their field lists.
#include "model/json.h"

#include <cmath>
#include <limits>

#include <boost/json.hpp>

#include "model/detail/fields.h"
#include "model/json_writer.h"

namespace olvenk::model {
namespace json = boost::json;
using detail::Fields;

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

template <class T>
Result<std::vector<T>> ArrayFromJSON(std::string_view text) {
  std::string err;
  json::monotonic_resource mr;
  json::error_code ec;
  json::value v = json::parse(text, ec, &mr);
  if (ec) return Fail(Error(ec.message(), 0, &kSyntaxError));
  if (!v.is_array()) return Failf("cannot unmarshal {} into a list of records", kindOf(v));
  std::vector<T> out;
  out.reserve(v.get_array().size());
  for (const auto& item : v.get_array()) {
    T rec{};
    if (auto st = FromValue(item, rec); !st) return std::unexpected(st.error());
    out.push_back(std::move(rec));
  }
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
  template Result<std::vector<T>> ArrayFromJSON<T>(std::string_view);

OLVENK_JSON_INSTANTIATE(Client)
OLVENK_JSON_INSTANTIATE(Build)
OLVENK_JSON_INSTANTIATE(App)
OLVENK_JSON_INSTANTIATE(AppVersion)
OLVENK_JSON_INSTANTIATE(Image)
OLVENK_JSON_INSTANTIATE(Edition)
OLVENK_JSON_INSTANTIATE(ISO)
OLVENK_JSON_INSTANTIATE(DriverPack)
OLVENK_JSON_INSTANTIATE(DriverVersion)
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

}  // namespace olvenk::model
