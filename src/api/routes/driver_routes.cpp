// The routes of driver packs and the vendor catalogs.
#include <boost/json.hpp>

#include "api/http/messages.h"
#include "api/http/multipart.h"
#include "api/routes/reply.h"
#include "api/routes/routes.h"
#include "api/routes/server.h"
#include "core/app.h"
#include "core/drivers/driver_packs.h"
#include "core/drivers/driver_packs_api.h"
#include "model/replies.h"

namespace olvenk::api {
namespace {

// Gives the handlers that answer with a single pack one common form, so create, update and upload
// reply alike.
std::string packJSON(const model::DriverPack& p) { return model::ToJSON(p); }

// The pack must exist already: the ID comes from the path, and the form brings the file and an
// optional "version" field.
void uploadDriver(core::App& app, http::Request& r, http::ResponseWriter& w) {
  auto upload = http::MultipartFields(r);
  if (!upload) return http::WriteErr(w, 400, upload.error().Message());
  auto it = upload->fields.find("version");
  // Without a "version" field an empty string is passed on. upload stays in scope until the call
  // returns, so the file it holds is available throughout.
  auto pack = core::AddDriverUpload(app, r.PathValue("id"), upload->File(), upload->file.fileName,
                                    it == upload->fields.end() ? std::string() : it->second);
  if (notFoundOr(w, pack)) return;
  ReplyJson(w, 200, packJSON(*pack));
}

// Reads {"keys": [text], "models": text, "os": text}; a member of another type is refused
// like any other undecodable body.
bool readCatalogAdd(http::Request& r, http::ResponseWriter& w, core::CatalogAddRequest& req) {
  // Checks the members by hand to tell apart absent, null and wrongly typed. {"keys": ["a"], "os":
  // null} is accepted with one key and leaves models and os as they were; {"keys": [1]} is refused
  // with 400. On false the reply is already written and the caller must just return.
  auto body = ReadBody(r, w);
  if (!body) return false;
  // Writes the 400 and returns false, so a failed check can be a single return statement and
  // cannot forget the reply.
  auto refuse = [&](std::string_view why) {
    http::WriteErr(w, 400, fmt::format(http::msg::kInvalidJSON, why));
    return false;
  };
  // A body of null counts as a request with nothing in it: req is left untouched and the read
  // succeeds.
  if (body->is_null()) return true;
  if (!body->is_object()) return refuse("the body is not an object");
  const auto& o = body->get_object();
  if (auto* keys = o.if_contains("keys"); keys && !keys->is_null()) {
    if (!keys->is_array()) return refuse("\"keys\" is not a list");
    for (const auto& k : keys->get_array()) {
      if (!k.is_string()) return refuse("\"keys\" holds a value that is not text");
      // Keys are added as they are checked, so a bad entry later in the list leaves earlier ones
      // in req. The caller drops req when the read fails.
      req.keys.emplace_back(k.get_string());
    }
  }
  // Pairs a member's name with the address of the field it fills; into is a pointer, so the
  // assignment reaches req and not a copy.
  for (auto [name, into] : {std::pair{"models", &req.models}, std::pair{"os", &req.os}}) {
    auto* v = o.if_contains(name);
    if (!v || v->is_null()) continue;
    if (!v->is_string()) return refuse(fmt::format("\"{}\" is not text", name));
    *into = std::string(v->get_string());
  }
  return true;
}

}  // namespace

// Handlers whose core call can fail pass the result through notFoundOr first; the list, search,
// refresh and add calls return plain values and are serialized directly. The captured app refers
// to the server's object, which has to outlive the routes.
void RegisterDriverRoutes(Server& s) {
  auto& app = s.App();
  auto& mux = s.Mux();
  mux.Handle("GET /api/drivers", [&app](http::Request&, http::ResponseWriter& w) {
    ReplyJson(w, 200, model::ToJSON(core::ListDrivers(app)));
  });
  mux.Handle("POST /api/drivers", [&app](http::Request& r, http::ResponseWriter& w) {
    model::DriverPack body;
    if (!ReadRecord(r, w, body)) return;
    auto pack = core::CreateDriverPack(app, std::move(body));
    if (notFoundOr(w, pack)) return;
    ReplyJson(w, 200, packJSON(*pack));
  });
  mux.Handle("PUT /api/drivers/{id}", [&app](http::Request& r, http::ResponseWriter& w) {
    model::DriverPack body;
    if (!ReadRecord(r, w, body)) return;
    auto pack = core::UpdateDriverPack(app, r.PathValue("id"), body);
    if (notFoundOr(w, pack)) return;
    ReplyJson(w, 200, packJSON(*pack));
  });
  mux.Handle("DELETE /api/drivers/{id}", [&app](http::Request& r, http::ResponseWriter& w) {
    // The client's address goes into the core call, and no audit entry is written here.
    if (notFoundOr(w, core::DeleteDriverPack(app, r.PathValue("id"), Server::ClientIP(r)))) return;
    ReplyJson(w, 200, model::ToJSON(model::DeleteReply{}));
  });
  mux.Handle("POST /api/drivers/{id}/upload",
             [&app](http::Request& r, http::ResponseWriter& w) { uploadDriver(app, r, w); });
  mux.Handle("POST /api/drivers/{id}/check", [&app](http::Request& r, http::ResponseWriter& w) {
    // Answers with the job that the check returns, not with the pack.
    auto job = core::CheckDriverPack(app, r.PathValue("id"));
    if (notFoundOr(w, job)) return;
    ReplyJson(w, 200, model::ToJSON(*job));
  });
  mux.Handle("GET /api/drivers/catalog", [&app](http::Request& r, http::ResponseWriter& w) {
    ReplyJson(w, 200,
              model::ArrayToJSON(core::SearchCatalogMarked(app, r.Query("vendor"), r.Query("q"), r.Query("os"))));
  });
  mux.Handle("POST /api/drivers/catalog/refresh", [&app](http::Request&, http::ResponseWriter& w) {
    ReplyJson(w, 200, model::ToJSON(core::RefreshCatalogs(app)));
  });
  mux.Handle("POST /api/drivers/catalog/add", [&app](http::Request& r, http::ResponseWriter& w) {
    core::CatalogAddRequest req;
    if (!readCatalogAdd(r, w, req)) return;
    ReplyJson(w, 200, model::ToJSON(core::AddFromCatalog(app, req)));
  });
  mux.Handle("GET /api/drivers/unknown", [&app](http::Request&, http::ResponseWriter& w) {
    ReplyJson(w, 200, model::ArrayToJSON(core::UnknownModels(app)));
  });
}

}  // namespace olvenk::api
