// The routes of pre-staged machines and batches.
#include <algorithm>

#include "api/http/multipart.h"
#include "api/routes/detail/prestage_messages.h"
#include "api/routes/reply.h"
#include "api/routes/routes.h"
#include "api/routes/server.h"
#include "core/app.h"
#include "core/lifecycle/audit.h"
#include "core/deployments/prestage.h"
#include "model/json_writer.h"
#include "model/replies.h"

namespace olvenk::api {
namespace {

namespace pm = prestagemsg;

// Serves the lists, creation, import, stopping and deletion of pre-staged machines and batches
// over HTTP. RegisterPrestageRoutes binds each path to a lambda that calls the core or the store
// directly, or passes on to one of the handlers above it. A handler reads its input, makes one
// core or store call, lets notFoundOr or WriteErr answer a failure, and only then touches the
// result. The lambdas hold the App by reference, so it must outlive the router.
std::string prestageJSON(const model::Prestage& p) { return model::ToJSON(p); }

void createPrestage(core::App& app, http::Request& r, http::ResponseWriter& w) {
  model::Prestage body;
  if (!ReadRecord(r, w, body)) return;
  // ID and Used sent by the client are dropped before the record reaches the core, so a caller can
  // neither choose an ID nor create a machine already marked used.
  body.ID.clear();
  body.Used = false;
  auto p = core::CreatePrestage(app, std::move(body));
  if (notFoundOr(w, p)) return;
  // The audit entry names the machine by its serial, or by its MAC when the serial is empty.
  core::AuditLog(app, Server::ClientIP(r), pm::kAuditPrestage, p->Serial.empty() ? p->MAC : p->Serial);
  ReplyJson(w, 200, prestageJSON(*p));
}

void importPrestages(core::App& app, http::Request& r, http::ResponseWriter& w) {
  auto upload = http::MultipartFields(r);
  if (!upload) return http::WriteErr(w, 400, upload.error().Message());
  // A form field that was not sent reads as an empty string, so the import cannot tell it from one
  // sent empty.
  auto field = [&](const char* name) {
    auto it = upload->fields.find(name);
    return it == upload->fields.end() ? std::string() : it->second;
  };
  auto res = core::ImportPrestageCSV(app, upload->File(), field("clientId"), field("buildId"), field("batchId"));
  // A broken upload is refused as a whole: it is no error of any line.
  if (!res) return http::WriteErr(w, 400, res.error().Message());
  core::AuditLog(app, Server::ClientIP(r), pm::kAuditImport, fmt::format(pm::kImportTarget, res->Imported));
  ReplyJson(w, 200, model::ToJSON(*res));
}

void createBatch(core::App& app, http::Request& r, http::ResponseWriter& w) {
  model::Batch body;
  if (!ReadRecord(r, w, body)) return;
  auto b = core::CreateBatch(app, std::move(body));
  if (notFoundOr(w, b)) return;
  core::AuditLog(app, Server::ClientIP(r), pm::kAuditBatch, b->Name);
  ReplyJson(w, 200, model::ToJSON(*b));
}

}  // namespace

void RegisterPrestageRoutes(Server& s) {
  auto& app = s.App();
  auto& mux = s.Mux();
  mux.Handle("GET /api/prestages", [&app](http::Request&, http::ResponseWriter& w) {
    auto all = app.Prestages->All();
    // Newest first; the stable sort keeps machines created at the same instant in the store's
    // order.
    std::stable_sort(all.begin(), all.end(),
                     [](const model::Prestage& a, const model::Prestage& b) { return a.Created.After(b.Created); });
    ReplyJson(w, 200, JsonArray(all, prestageJSON));
  });
  mux.Handle("POST /api/prestages", [&app](http::Request& r, http::ResponseWriter& w) { createPrestage(app, r, w); });
  mux.Handle("POST /api/prestages/import",
             [&app](http::Request& r, http::ResponseWriter& w) { importPrestages(app, r, w); });
  mux.Handle("DELETE /api/prestages/{id}", [&app](http::Request& r, http::ResponseWriter& w) {
    const std::string id = r.PathValue("id");
    // A failed delete returns here, so the event below goes out only for a machine that was really
    // removed.
    if (notFoundOr(w, app.Prestages->Delete(id))) return;
    app.Events->Publish(model::EventKind::kPrestage, id);
    ReplyJson(w, 200, model::ToJSON(model::DeleteReply{}));
  });

  mux.Handle("GET /api/batches", [&app](http::Request&, http::ResponseWriter& w) {
    ReplyJson(w, 200, model::ArrayToJSON(core::BatchViews(app)));
  });
  mux.Handle("POST /api/batches", [&app](http::Request& r, http::ResponseWriter& w) { createBatch(app, r, w); });
  mux.Handle("POST /api/batches/{id}/stop", [&app](http::Request& r, http::ResponseWriter& w) {
    auto b = core::StopBatch(app, r.PathValue("id"));
    if (notFoundOr(w, b)) return;
    ReplyJson(w, 200, model::ToJSON(*b));
  });
  mux.Handle("DELETE /api/batches/{id}", [&app](http::Request& r, http::ResponseWriter& w) {
    if (notFoundOr(w, core::DeleteBatch(app, r.PathValue("id")))) return;
    ReplyJson(w, 200, model::ToJSON(model::DeleteReply{}));
  });
}

}  // namespace olvenk::api
