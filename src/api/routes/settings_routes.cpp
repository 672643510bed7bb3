// The routes of settings, system, backups, log and audit.
#include <boost/json.hpp>

#include "api/http/file_sender.h"
#include "api/http/multipart.h"
#include "api/http/predicates.h"
#include "api/routes/detail/settings_limits.h"
#include "api/routes/detail/settings_messages.h"
#include "api/routes/reply.h"
#include "api/routes/routes.h"
#include "api/routes/server.h"
#include "base/strings.h"
#include "core/app.h"
#include "core/lifecycle/audit.h"
#include "core/system/backup.h"
#include "core/boot/boot_config.h"
#include "core/system/health.h"
#include "core/system/settings_api.h"
#include "model/json_writer.h"
#include "platform/net.h"
#include "core/system/system_views.h"
#include "model/views.h"
#include "model/replies.h"

namespace olvenk::api {
namespace {

namespace sm = settingsmsg;
namespace sl = settingslimits;
namespace json = boost::json;

// A network entry parses as CIDR (IPv4 or IPv6), as the request filter reads it.
bool isNetwork(std::string_view entry) {
  auto slash = entry.find('/');
  if (slash == std::string_view::npos) return false;
  auto ip = http::ParseIP(entry.substr(0, slash));
  // The address is tested against the very network text it was cut from, so the answer hangs on
  // whether InCIDR accepts the whole entry, prefix included.
  return ip && http::InCIDR(*ip, entry);
}

// The first refusal of a settings body, or "" when it may be saved.
std::string validateSettings(const model::Settings& s) {
  // The checks run in this order and the first failure is returned, so a body with several
  // mistakes reports one per attempt.
  if (!model::FromText<model::BootMode>(s.BootMode)) return sm::kBadBootMode;
  // The pool is required in full mode only, and only its presence is checked here, not its form or
  // order.
  if (model::IsText(s.BootMode, model::BootMode::kFull) && (s.Pool.Start.empty() || s.Pool.End.empty()))
    return sm::kNeedPool;
  for (const auto* list : {&s.BootNetworks, &s.AdminNetworks}) {
    for (const auto& entry : *list) {
      auto trimmed = TrimSpace(entry);
      // Blank entries pass. Trimming serves this test alone: the settings are const here, so they
      // go on to the save with the text as sent.
      if (trimmed.empty() || isNetwork(trimmed)) continue;
      return fmt::format(sm::kBadNetwork, Quote(entry));
    }
  }
  // An empty ServerIP skips the check; otherwise it must equal one of the addresses LocalIPs lists
  // at this moment.
  if (!s.ServerIP.empty()) {
    bool local = false;
    for (const auto& l : core::LocalIPs()) local = local || l.IP == s.ServerIP;
    if (!local) return fmt::format(sm::kNotLocalAddress, s.ServerIP);
  }
  return "";
}

// The keys whose values differ between two settings objects, nested ones as "pool.start", in
// the record's key order. Secrets are named, never shown.
void changedKeys(const json::object& before, const json::object& after, const std::string& prefix,
                 std::vector<std::string>& out) {
  // Compares one key; a null pointer stands for a side that lacks it, which counts as a change.
  auto visit = [&](std::string_view key, const json::value* a, const json::value* b) {
    // Only two objects are compared key by key: at the top level "pool" passes the prefix "pool."
    // down, so a change inside it is listed as "pool.start". Arrays are compared whole, so an
    // edited entry reports just the name of its list.
    if (a && b && a->is_object() && b->is_object())
      return changedKeys(a->as_object(), b->as_object(), prefix + std::string(key) + ".", out);
    if (!a || !b || *a != *b) out.push_back(prefix + std::string(key));
  };
  // This pass finds changed and added keys. The one after it visits only keys gone from the new
  // object, so no key is listed twice.
  for (const auto& [key, value] : after) visit(key, before.if_contains(key), &value);
  for (const auto& [key, value] : before) {
    if (!after.contains(key)) visit(key, &value, nullptr);
  }
}

// Gives the audit text: the changed key names joined by commas, or a fixed phrase when the two
// records are equal.
std::string settingsChanges(const model::Settings& before, const model::Settings& after) {
  std::vector<std::string> keys;
  // Both records go through the same JSON writer, so equal settings give equal values. The parsed
  // temporaries live until the call ends, which is long enough for the references passed in.
  changedKeys(json::parse(model::ToJSON(before)).as_object(), json::parse(model::ToJSON(after)).as_object(), "", keys);
  return keys.empty() ? std::string(sm::kAuditNothingChanged) : Join(keys, ", ");
}

// Nothing is stored until the body has been read, parsed and validated; each refusal up to that
// point answers 400, and only a failed save answers 500.
void putSettings(core::App& app, http::Request& r, http::ResponseWriter& w) {
  // The limit ends the stream instead of raising an error, so an object cut before its closing
  // brace fails as invalid JSON below.
  LimitReader limited(r.Body(), sl::kSettingsBody);
  auto text = ReadAll(limited);
  if (!text) return http::WriteErr(w, 400, text.error().Message());
  boost::system::error_code ec;
  json::value body = json::parse(*text, ec);
  core::SettingsSave save;
  // Decoding fills a zero record, not a copy of the current settings.
  save.settings = core::ZeroSettings();
  // The order matters: FromValue runs only on an object that parsed, and the as_object call below
  // relies on the same test.
  if (ec || !body.is_object() || !model::FromValue(body, save.settings))
    return http::WriteErr(w, 400, sm::kInvalidJSON);
  // The token is taken from the body separately from the settings record; a value that is missing
  // or not a string leaves the field of the save at its default.
  if (auto* t = body.as_object().if_contains("githubToken"); t && t->is_string()) {
    save.githubToken = std::string(t->get_string());
  }
  if (auto st = DecodeFields(body, [&](JSONFields& f) { f("clearGithubToken", save.clearGithubToken); }); !st) {
    return http::WriteErr(w, 400, st.error().Message());
  }
  if (auto refusal = validateSettings(save.settings); !refusal.empty()) return http::WriteErr(w, 400, refusal);
  // Taken as a copy before the save, so that the audit entry has the old values to compare with.
  const model::Settings before = app.Settings();
  auto [after, st] = core::SaveSettings(app, save);
  if (!st) return http::WriteErr(w, 500, st.error().Message());
  // The entry compares with the settings SaveSettings returned, not with the body the client sent.
  core::AuditLog(app, Server::ClientIP(r), sm::kAuditSettings, "", settingsChanges(before, after));
  ReplyJson(w, 200, model::ToJSON(core::SettingsPage(app)));
}

// The name is checked before the body is parsed, so an unknown file is refused without handling
// the upload.
void uploadBootFile(core::App& app, http::Request& r, http::ResponseWriter& w) {
  std::string name = r.PathValue("name");
  if (!core::IsBootFileName(app, name)) return http::WriteErr(w, 400, sm::kUnknownBootFile);
  auto upload = http::MultipartFields(r);
  if (!upload) return http::WriteErr(w, 400, upload.error().Message());
  if (auto st = core::StoreBootFile(app, name, upload->File()); !st) {
    // An upload cut short or malformed is the client's fault, not the server's; so is a file of the
    // wrong kind.
    bool refused = st.error().Is(core::kBootFileTooLarge) || st.error().Is(core::kBootFileRefused) ||
                   st.error().Is(http::ErrRequestBody);
    return http::WriteErr(w, refused ? 400 : 500, st.error().Message());
  }
  // Reached only after the file was stored; refused uploads leave no entry here.
  core::AuditLog(app, Server::ClientIP(r), sm::kAuditBootFile, name);
  // The boot-file check would say "Missing" until its next run: run the checks now (no repairs).
  (void)core::RunHealthChecks(app, false);
  // The list is read after the checks have run and goes back as the answer, so the client needs no
  // second request.
  ReplyJson(w, 200, JsonArray(core::BootFiles(app), [](const model::BootFile& b) { return model::ToJSON(b); }));
}

void downloadBackup(core::App& app, http::Request& r, http::ResponseWriter& w) {
  std::string name = r.PathValue("name");
  // A name that BackupPath refuses ends here with 400, before the audit entry and the header.
  auto path = core::BackupPath(app, name);
  if (!path) return http::WriteErr(w, 400, path.error().Message());
  // Written before the file is sent, so the entry records a download that was asked for, not one
  // that was completed.
  core::AuditLog(app, Server::ClientIP(r), sm::kAuditBackupDownload, name);
  // BackupPath admits only plain backup file names, so the name needs no escaping here.
  w.SetHeader("Content-Disposition", "attachment; filename=\"" + name + "\"");
  http::ServeFile(r, w, *path);
}

void serverLog(core::App& app, http::Request&, http::ResponseWriter& w) {
  // The tail is fetched in full before any header goes out, so a failure can still be answered
  // with 500.
  auto tail = core::LogTail(app, sl::kLogTail);
  if (!tail) return http::WriteErr(w, 500, tail.error().Message());
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  // The log keeps growing; no-store keeps a cache from answering with an older tail.
  w.SetHeader("Cache-Control", "no-store");
  w.WriteHeader(200);
  IgnoreError(w.Write(*tail), "the status is out already; a client that went away needs nothing more");
}

}  // namespace

// The handlers capture the App by reference, not a copy of it, so it must outlive every request
// the mux may still serve.
void RegisterSettingsRoutes(Server& s) {
  auto& app = s.App();
  auto& mux = s.Mux();
  mux.Handle("GET /api/settings", [&app](http::Request&, http::ResponseWriter& w) {
    ReplyJson(w, 200, model::ToJSON(core::SettingsPage(app)));
  });
  mux.Handle("PUT /api/settings", [&app](http::Request& r, http::ResponseWriter& w) { putSettings(app, r, w); });
  mux.Handle("GET /api/system", [&app](http::Request&, http::ResponseWriter& w) {
    ReplyJson(w, 200, model::ToJSON(core::SystemPage(app, sl::kSystemIncidents)));
  });
  mux.Handle("POST /api/system/check", [&app](http::Request& r, http::ResponseWriter& w) {
    // Passing true allows repairs, unlike the run that follows a boot file upload.
    auto checks = core::RunHealthChecks(app, true);
    core::AuditLog(app, Server::ClientIP(r), sm::kAuditCheck, "");
    ReplyJson(w, 200, model::ArrayToJSON(checks));
  });
  mux.Handle("POST /api/system/restart/{key}", [&app](http::Request& r, http::ResponseWriter& w) {
    // A false result, as for a key that cannot be restarted, becomes 404.
    if (!app.RestartSubsystem(r.PathValue("key"))) return http::WriteErr(w, 404, sm::kCannotRestart);
    ReplyJson(w, 200, model::ToJSON(model::RestartReply{}));
  });
  mux.Handle("POST /api/system/bootfiles/{name}",
             [&app](http::Request& r, http::ResponseWriter& w) { uploadBootFile(app, r, w); });
  mux.Handle("POST /api/system/backup", [&app](http::Request&, http::ResponseWriter& w) {
    auto name = core::Backup(app);
    if (!name) return http::WriteErr(w, 500, name.error().Message());
    ReplyJson(w, 200, model::ToJSON(model::BackupMade{*name}));
  });
  mux.Handle("GET /api/system/backups/{name}",
             [&app](http::Request& r, http::ResponseWriter& w) { downloadBackup(app, r, w); });
  mux.Handle("GET /api/system/log", [&app](http::Request& r, http::ResponseWriter& w) { serverLog(app, r, w); });
  mux.Handle("GET /api/audit", [&app](http::Request&, http::ResponseWriter& w) {
    // The limit kAuditEntries goes to the query, so the reply stays bounded however long the audit
    // log grows.
    ReplyJson(w, 200, JsonArray(core::RecentAudit(app, sl::kAuditEntries), [](const model::AuditEntry& e) {
                return model::ToJSON(e);
              }));
  });
}

}  // namespace olvenk::api
