// The routes of the application library, its versions and rings, and the starter catalog.
#include <boost/json.hpp>

#include "api/http/multipart.h"
#include "api/routes/reply.h"
#include "api/routes/routes.h"
#include "api/routes/server.h"
#include "base/strings.h"
#include "core/app.h"
#include "core/library/apps.h"
#include "model/json_writer.h"
#include "model/replies.h"
#include "model/views.h"

namespace olvenk::api {
namespace {

// Serves the application library over HTTP. Each route takes its IDs from the path, calls one core
// operation and replies with the resulting record as JSON. Failures mostly go through notFoundOr,
// which writes the error reply and returns true, so the handler must return at once. The handlers
// keep no state of their own and hold the App by reference, so it has to outlive the mux.
std::string appJSON(const model::App& a) { return model::ToJSON(a); }
std::string jobJSON(const model::Job& j) { return model::ToJSON(j); }

void getApp(core::App& app, http::Request& r, http::ResponseWriter& w) {
  const std::string id = r.PathValue("id");
  auto a = app.Apps->Get(id);
  if (notFoundOr(w, a)) return;
  // The single view adds where the app is used to the record itself; the list route sends the bare
  // records.
  ReplyJson(w, 200, model::ToJSON(model::AppView{*a, core::AppUsedBy(app, id)}));
}

// Shared by POST and PUT. With create set no ID is read from the request; otherwise the path ID is
// handed over beside the body and names the record to change.
void saveApp(core::App& app, http::Request& r, http::ResponseWriter& w, bool create) {
  model::App body;
  if (!ReadRecord(r, w, body)) return;
  // body is moved in both branches, but just one of them runs, so it is not used after the move.
  auto saved = create ? core::CreateApp(app, std::move(body), Server::ClientIP(r))
                      : core::UpdateApp(app, r.PathValue("id"), std::move(body), Server::ClientIP(r));
  if (notFoundOr(w, saved)) return;
  ReplyJson(w, 200, appJSON(*saved));
}

void uploadAppVersion(core::App& app, http::Request& r, http::ResponseWriter& w) {
  auto upload = http::MultipartFields(r);
  if (!upload) return http::WriteErr(w, 400, upload.error().Message());
  // A form field that was not sent reads as an empty string, so UploadAppVersion cannot tell a
  // missing field from an empty one.
  auto field = [&](const char* name) {
    auto it = upload->fields.find(name);
    return it == upload->fields.end() ? std::string() : it->second;
  };
  // The comparison is exact: "true" publishes the version, while "True", "1" or no field at all
  // does not.
  auto v = core::UploadAppVersion(app, r.PathValue("id"), upload->File(), upload->file.fileName, field("version"),
                                  field("notes"), field("publish") == "true", Server::ClientIP(r));
  if (notFoundOr(w, v)) return;
  ReplyJson(w, 200, model::ToJSON(*v));
}

// The "ring" member of the body, its key matched without regard to letter case.
void promoteVersion(core::App& app, http::Request& r, http::ResponseWriter& w) {
  auto body = ReadBody(r, w);
  if (!body) return;
  std::string ring;
  // A body that is no object, has no such key or holds a non-string value leaves ring empty, and
  // PromoteVersion is called with that. If several keys match, as in {"ring":"a","Ring":"b"}, the
  // last string wins and "b" is used.
  if (body->is_object()) {
    for (const auto& [key, value] : body->get_object()) {
      if (EqualFold(key, "ring") && value.is_string()) ring = std::string(value.get_string());
    }
  }
  auto a = core::PromoteVersion(app, r.PathValue("id"), r.PathValue("vid"), ring, Server::ClientIP(r));
  if (notFoundOr(w, a)) return;
  ReplyJson(w, 200, appJSON(*a));
}

}  // namespace

void RegisterAppRoutes(Server& s) {
  auto& app = s.App();
  auto& mux = s.Mux();
  mux.Handle("GET /api/apps", [&app](http::Request&, http::ResponseWriter& w) {
    ReplyJson(w, 200, JsonArray(core::ListApps(app), appJSON));
  });
  mux.Handle("POST /api/apps", [&app](http::Request& r, http::ResponseWriter& w) { saveApp(app, r, w, true); });
  mux.Handle("GET /api/apps/{id}", [&app](http::Request& r, http::ResponseWriter& w) { getApp(app, r, w); });
  mux.Handle("PUT /api/apps/{id}", [&app](http::Request& r, http::ResponseWriter& w) { saveApp(app, r, w, false); });
  mux.Handle("DELETE /api/apps/{id}", [&app](http::Request& r, http::ResponseWriter& w) {
    auto st = core::DeleteApp(app, r.PathValue("id"), Server::ClientIP(r));
    // This test has to come before notFoundOr, which would otherwise write the reply for any error
    // and the caller would not get the 409 for an app still in use.
    if (!st && st.error().Is(core::kInUse)) return http::WriteErr(w, 409, st.error().Message());
    if (notFoundOr(w, st)) return;
    ReplyJson(w, 200, model::ToJSON(model::DeleteReply{}));
  });
  mux.Handle("POST /api/apps/{id}/versions",
             [&app](http::Request& r, http::ResponseWriter& w) { uploadAppVersion(app, r, w); });
  mux.Handle("POST /api/apps/{id}/versions/{vid}/promote",
             [&app](http::Request& r, http::ResponseWriter& w) { promoteVersion(app, r, w); });
  mux.Handle("DELETE /api/apps/{id}/versions/{vid}", [&app](http::Request& r, http::ResponseWriter& w) {
    // Deleting a version returns the app, so the reply is the updated app record and not a bare
    // confirmation as when the app itself is deleted.
    auto a = core::DeleteVersion(app, r.PathValue("id"), r.PathValue("vid"));
    if (notFoundOr(w, a)) return;
    ReplyJson(w, 200, appJSON(*a));
  });
  mux.Handle("POST /api/apps/{id}/check", [&app](http::Request& r, http::ResponseWriter& w) {
    // The reply is the job record, not the outcome of the check.
    auto job = core::QueueAppCheck(app, r.PathValue("id"));
    if (notFoundOr(w, job)) return;
    ReplyJson(w, 200, jobJSON(*job));
  });
  mux.Handle("POST /api/apps/check-all", [&app](http::Request&, http::ResponseWriter& w) {
    // Unlike the check of a single app, this call has no error to test: its result is passed
    // straight to jobJSON.
    ReplyJson(w, 200, jobJSON(core::QueueAllAppsCheck(app)));
  });
  mux.Handle("GET /api/catalog/starter", [&app](http::Request&, http::ResponseWriter& w) {
    ReplyJson(w, 200, model::ArrayToJSON(core::StarterCatalog(app)));
  });
  mux.Handle("POST /api/catalog/starter/{key}", [&app](http::Request& r, http::ResponseWriter& w) {
    // The key names an entry of the starter catalog; the reply is the library app made from it, in
    // the same form as the other app routes use.
    auto a = core::AddStarterApp(app, r.PathValue("key"), Server::ClientIP(r));
    if (notFoundOr(w, a)) return;
    ReplyJson(w, 200, appJSON(*a));
  });
}

}  // namespace olvenk::api
