// Catalog to JSON through the records' JSON writer.
#include "drivers/catalog/catalog_json.h"

#include "model/json_writer.h"

namespace olvenk::catalog {
namespace {

// A list as an array, or null when empty.
template <class T, class F>
void writeList(model::JsonWriter& w, const std::vector<T>& list, F&& each) {
  // Returning here keeps the array calls below from writing a second value after the null.
  if (list.empty()) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const T& v : list) each(v);
  w.EndArray();
}

void writeEntry(model::JsonWriter& w, const Entry& e) {
  // Pairs a key with its value, key first. Empty texts are not skipped, so entries all carry the
  // same keys, in the order of the calls below.
  auto text = [&](const char* key, const std::string& value) {
    w.Key(key);
    w.String(value);
  };
  w.BeginObject();
  text("vendor", e.Vendor);
  text("key", e.Key);
  text("model", e.Model);
  w.Key("matchKeys");
  writeList(w, e.MatchKeys, [&](const std::string& k) { w.String(k); });
  text("os", e.OS);
  text("osRelease", e.OSRelease);
  text("version", e.Version);
  text("url", e.URL);
  text("sha256", e.SHA256);
  text("fileName", e.FileName);
  w.Key("size");
  // Written as a number; a size that ParseSize could not read appears as 0.
  w.Int(e.Size);
  w.EndObject();
}

}  // namespace

std::string ToJSON(const Catalog& c) {
  std::string out;
  model::JsonWriter w(out);
  w.BeginObject();
  w.Key("vendor");
  w.String(c.Vendor);
  w.Key("entries");
  // writeList supplies the array and writeEntry one object per element, so a catalog without
  // entries gives "entries":null.
  writeList(w, c.Entries, [&](const Entry& e) { writeEntry(w, e); });
  w.EndObject();
  return out;
}

}  // namespace olvenk::catalog
