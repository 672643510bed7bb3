// Bootstrap defaults, file and folders.
#include "config/bootstrap.h"

#include <cstdlib>
#include <filesystem>

#include <boost/json.hpp>

#include "base/strings.h"
#include "model/json_writer.h"
#include "platform/files.h"

namespace olvenk::config {
namespace json = boost::json;

// Reads and writes the JSON file that places the data and content folders and sets the ports. Load
// starts from DefaultBootstrap and lays the file over it in two passes: decodeOver for the
// top-level values, then decodeOutbound for the "outbound" object, which ends in CheckOutbound.
// When the file is missing, Load writes the defaults through Save. Both decoders change the record
// in place, so values read before a fault remain in it.
std::string DefaultConfigPath() {
  if (const char* v = std::getenv("OLVENK_CONFIG"); v && *v) return v;
  return "/etc/olvenk/config.json";
}

Bootstrap DefaultBootstrap() {
  Bootstrap b;
  b.DataDir = "/var/lib/olvenk/data";
  b.ContentDir = "/var/lib/olvenk/content";
  return b;
}

std::vector<std::string> Bootstrap::Dirs() const {
  return {DataDir,
          DataDir + "/db",
          DataDir + "/logs",
          DataDir + "/logs/deployments",
          DataDir + "/backups",
          DataDir + "/tls",
          ContentDir,
          ContentDir + "/store",
          ContentDir + "/isos",
          ContentDir + "/images",
          ContentDir + "/boot",
          ContentDir + "/uploads"};
}

Status Bootstrap::EnsureDirs() const {
  for (const auto& d : Dirs()) {
    if (auto st = platform::MkdirAll(d, 0755); !st) return Wrapf(st.error(), "create {}", d);
  }
  return {};
}

Status Save(const std::string& path, const Bootstrap& b) {
  auto dir = std::filesystem::path(path).parent_path().string();
  // A bare file name has no parent, so there is no folder to create.
  if (!dir.empty()) {
    if (auto st = platform::MkdirAll(dir, 0755); !st) return st;
  }
  std::string out;
  model::JsonWriter w(out);
  w.BeginObject();
  w.Key("dataDir");
  w.String(b.DataDir);
  w.Key("contentDir");
  w.String(b.ContentDir);
  w.Key("httpPort");
  w.Int(b.HTTPPort);
  w.Key("httpsPort");
  w.Int(b.HTTPSPort);
  w.Key("listenAddr");
  w.String(b.ListenAddr);
  // Empty settings are left out, here and key by key below; on reading, a missing key keeps its
  // empty default.
  if (!b.Out.Empty()) {
    w.Key("outbound");
    w.BeginObject();
    for (const auto& k : kOutboundKeys) {
      if ((b.Out.*k.field).empty()) continue;
      w.Key(k.key);
      w.String(b.Out.*k.field);
    }
    w.EndObject();
  }
  w.EndObject();
  std::string text = model::Indent(out) + "\n";
  // The text goes to a neighbouring file that then replaces the real one, so a failed write leaves
  // the old config whole and a reader does not meet half a file.
  if (auto st = platform::WriteFile(path + ".tmp", text, 0644); !st) return st;
  return platform::Rename(path + ".tmp", path);
}

namespace {

Status decodeOver(std::string_view text, Bootstrap& b) {
  json::error_code ec;
  json::value v = json::parse(text, ec);
  if (ec) return Fail(ec.message());
  if (!v.is_object()) return Fail("cannot unmarshal a non-object into the bootstrap record");
  const auto& o = v.get_object();
  auto str = [&](const char* key, std::string& out) -> Status {
    auto it = o.find(key);
    // A missing key and an explicit null both keep the value already in the record, which is how
    // defaults survive.
    if (it == o.end() || it->value().is_null()) return {};
    if (!it->value().is_string()) return Failf("cannot unmarshal {} into a string", key);
    out = std::string(it->value().get_string());
    return {};
  };
  auto num = [&](const char* key, std::int64_t& out) -> Status {
    auto it = o.find(key);
    if (it == o.end() || it->value().is_null()) return {};
    if (it->value().is_int64()) {
      out = it->value().get_int64();
    } else if (it->value().is_uint64()) {
      out = static_cast<std::int64_t>(it->value().get_uint64());
    } else {
      // Fractions and quoted numbers end here: 80.5 and "80" are both refused.
      return Failf("cannot unmarshal {} into a number", key);
    }
    return {};
  };
  // The braces run all five calls, left to right, before the loop checks a result. A bad httpPort
  // therefore doesn't stop listenAddr from being read, and the first fault in this order is the
  // one returned.
  for (auto st : {str("dataDir", b.DataDir), str("contentDir", b.ContentDir), num("httpPort", b.HTTPPort),
                  num("httpsPort", b.HTTPSPort), str("listenAddr", b.ListenAddr)}) {
    if (!st) return st;
  }
  return {};
}

// The "outbound" object over b.Out. Its faults are not JSON faults: they name the key.
Status decodeOutbound(std::string_view text, Bootstrap& b) {
  json::error_code ec;
  json::value v = json::parse(text, ec);
  if (ec || !v.is_object()) return {};  // reported by decodeOver
  auto it = v.get_object().find("outbound");
  if (it == v.get_object().end() || it->value().is_null()) return {};
  if (!it->value().is_object()) return Fail("outbound: not an object");
  for (const auto& [key, value] : it->value().get_object()) {
    const OutboundKey* k = nullptr;
    for (const auto& known : kOutboundKeys) {
      if (key == known.key) k = &known;
    }
    // The key is checked before its value, so an unknown key fails even when it is null.
    if (!k) return Failf("outbound {}: unknown key", Quote(key));
    if (value.is_null()) continue;
    if (!value.is_string()) return Failf("outbound {}: not a string", Quote(key));
    b.Out.*k->field = std::string(value.get_string());
  }
  return CheckOutbound(b.Out);
}

}  // namespace

Result<Bootstrap> Load(const std::string& path, Bootstrap* partial) {
  Bootstrap b = DefaultBootstrap();
  // Every return goes through finish, so partial receives the record as far as it was filled, on
  // failure as well as success.
  auto finish = [&](Result<Bootstrap> r) {
    if (partial) *partial = b;
    return r;
  };
  auto data = platform::ReadFile(path);
  if (!data) {
    // Only a missing file is replaced by defaults; one that exists but cannot be read is reported
    // and left alone.
    if (!platform::IsNotExist(data.error())) return finish(std::unexpected(data.error()));
    if (auto st = Save(path, b); !st) return finish(Wrapf(st.error(), "create default config"));
    return finish(b);
  }
  // This pass goes first so that broken JSON is reported here; decodeOutbound skips such text
  // silently.
  if (auto st = decodeOver(*data, b); !st) {
    return finish(Wrapf(st.error(), "config {} is not valid JSON", path));
  }
  if (auto st = decodeOutbound(*data, b); !st) return finish(Wrapf(st.error(), "config {}", path));
  // A web port of 0 means the default 80. HTTPSPort gets no such treatment because 0 turns HTTPS
  // off.
  if (b.HTTPPort == 0) b.HTTPPort = 80;
  return finish(b);
}

// Port 80 is what http addresses imply, so it can be left out.
std::string PortSuffix(std::int64_t port) { return port == 80 ? "" : ":" + std::to_string(port); }

}  // namespace olvenk::config
