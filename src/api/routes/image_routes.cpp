// The routes of the image library and the ISO library.
#include <boost/json.hpp>

#include "api/http/multipart.h"
#include "api/routes/detail/image_messages.h"
#include "api/routes/reply.h"
#include "api/routes/routes.h"
#include "api/routes/server.h"
#include "base/strings.h"
#include "core/app.h"
#include "core/lifecycle/audit.h"
#include "core/images/images.h"
#include "model/replies.h"

namespace olvenk::api {
namespace {

namespace im = imagemsg;

// These two give JsonArray a function with one exact signature. ToJSON serves many types, so its
// bare name would not say which one is meant.
std::string imageJSON(const model::Image& i) { return model::ToJSON(i); }
std::string isoJSON(const model::ISO& i) { return model::ToJSON(i); }

// A delete route: the core operation on the path's ID, then the audit entry naming the ID.
void deleteRecord(core::App& app, http::Request& r, http::ResponseWriter& w,
                  Status (*del)(core::App&, const std::string&), const char* action) {
  // del is the core function that removes the record. A failure is answered by notFoundOr and
  // returns before the audit line, so the log names just the deletions that went through. The
  // record is gone by then, which leaves the ID as the entry's target.
  const std::string id = r.PathValue("id");
  if (notFoundOr(w, del(app, id))) return;
  core::AuditLog(app, Server::ClientIP(r), action, id);
  ReplyJson(w, 200, model::ToJSON(model::DeleteReply{}));
}

// Changes the name and the default mark; other members of the body are ignored. The old default is
// cleared before the new one is set. If A is the default and B is sent with Default true, A is
// cleared and announced, then B is marked and announced, and for a moment in between neither is
// the default.
void updateImage(core::App& app, http::Request& r, http::ResponseWriter& w) {
  const std::string id = r.PathValue("id");
  model::Image body;
  if (!ReadRecord(r, w, body)) return;
  // An unknown image must not take the default away from the others.
  if (notFoundOr(w, app.Images->Get(id))) return;
  if (body.Default) {
    // The image itself is left out of the search, so saving the current default again does not
    // clear its mark.
    for (const auto& other : app.Images->Find([&](const model::Image& x) { return x.Default && x.ID != id; })) {
      auto cleared = app.Images->Update(other.ID, [](model::Image& x) -> Status {
        x.Default = false;
        return {};
      });
      // An image whose update failed, for instance because it was deleted meanwhile, gets no
      // event, and the loop carries on with the others.
      if (cleared) app.Events->Publish(model::EventKind::kImage, other.ID);
    }
  }
  auto updated = app.Images->Update(id, [&](model::Image& x) -> Status {
    // A name of nothing but spaces trims to empty and leaves the old one in place; " Lab " is
    // stored as "Lab". Default can be set here but not removed: false in the body changes nothing,
    // and the mark moves when another image takes it.
    if (auto name = TrimSpace(body.Name); !name.empty()) x.Name = std::string(name);
    if (body.Default) x.Default = true;
    return {};
  });
  if (notFoundOr(w, updated)) return;
  app.Events->Publish(model::EventKind::kImage, id);
  ReplyJson(w, 200, imageJSON(*updated));
}

void updateISO(core::App& app, http::Request& r, http::ResponseWriter& w) {
  const std::string id = r.PathValue("id");
  model::ISO body;
  if (!ReadRecord(r, w, body)) return;
  auto updated = app.ISOs->Update(id, [&](model::ISO& x) -> Status {
    if (auto name = TrimSpace(body.Name); !name.empty()) x.Name = std::string(name);
    // FromText serves as a check that the text names a known kind; an unknown one keeps the stored
    // kind without an error. ShowInMenu has no such fallback and is overwritten by each update, so
    // a client that just renames must send its present value along.
    if (model::FromText<model::ISOKind>(body.Kind)) x.Kind = body.Kind;
    x.ShowInMenu = body.ShowInMenu;
    return {};
  });
  if (notFoundOr(w, updated)) return;
  app.Events->Publish(model::EventKind::kISO, id);
  ReplyJson(w, 200, isoJSON(*updated));
}

void uploadISO(core::App& app, http::Request& r, http::ResponseWriter& w) {
  auto upload = http::MultipartFields(r);
  if (!upload) return http::WriteErr(w, 400, upload.error().Message());
  auto iso = core::AddISO(app, upload->File(), upload->file.fileName);
  if (notFoundOr(w, iso)) return;
  // Names the file as the stored record has it, which need not be the name the browser sent.
  core::AuditLog(app, Server::ClientIP(r), im::kAuditUploadISO, iso->FileName);
  ReplyJson(w, 200, isoJSON(*iso));
}

// The "name" member of an optional body, its key matched without regard to letter case; a
// missing or unreadable body gives "".
std::string importName(http::Request& r) {
  auto body = http::ReadJSON(r);
  if (!body || !body->is_object()) return "";
  std::string name;
  for (const auto& [key, value] : body->get_object()) {
    // A value that is not text is passed over. When two keys differ just in case, the later one
    // wins: {"name": "A", "NAME": "B"} gives "B".
    if (EqualFold(key, "name") && value.is_string()) name = std::string(value.get_string());
  }
  return std::string(TrimSpace(name));
}

// The name is optional, so an unreadable body does not stop the import; the core then receives an
// empty name. The audit entry uses the name of the resulting image.
void importISO(core::App& app, http::Request& r, http::ResponseWriter& w) {
  auto image = core::ImportWindowsISO(app, r.PathValue("id"), importName(r));
  if (notFoundOr(w, image)) return;
  core::AuditLog(app, Server::ClientIP(r), im::kAuditImport, image->Name);
  ReplyJson(w, 200, imageJSON(*image));
}

}  // namespace

// The two deletes share deleteRecord and differ in the core function and audit text they pass.
void RegisterImageRoutes(Server& s) {
  auto& app = s.App();
  auto& mux = s.Mux();
  mux.Handle("GET /api/images", [&app](http::Request&, http::ResponseWriter& w) {
    ReplyJson(w, 200, JsonArray(app.Images->All(), imageJSON));
  });
  mux.Handle("PUT /api/images/{id}", [&app](http::Request& r, http::ResponseWriter& w) { updateImage(app, r, w); });
  mux.Handle("DELETE /api/images/{id}", [&app](http::Request& r, http::ResponseWriter& w) {
    deleteRecord(app, r, w, core::DeleteImage, im::kAuditDeleteImage);
  });

  mux.Handle("GET /api/isos", [&app](http::Request&, http::ResponseWriter& w) {
    ReplyJson(w, 200, JsonArray(app.ISOs->All(), isoJSON));
  });
  mux.Handle("POST /api/isos", [&app](http::Request& r, http::ResponseWriter& w) { uploadISO(app, r, w); });
  mux.Handle("POST /api/isos/scan", [&app](http::Request&, http::ResponseWriter& w) {
    // A failed scan is the server's trouble and not the request's, hence 500. On success the list
    // is read after the scan, so the reply includes what it found.
    if (auto st = core::ScanISOFolder(app); !st) return http::WriteErr(w, 500, st.error().Message());
    ReplyJson(w, 200, JsonArray(app.ISOs->All(), isoJSON));
  });
  mux.Handle("PUT /api/isos/{id}", [&app](http::Request& r, http::ResponseWriter& w) { updateISO(app, r, w); });
  mux.Handle("DELETE /api/isos/{id}", [&app](http::Request& r, http::ResponseWriter& w) {
    deleteRecord(app, r, w, core::DeleteISO, im::kAuditDeleteISO);
  });
  mux.Handle("POST /api/isos/{id}/import", [&app](http::Request& r, http::ResponseWriter& w) { importISO(app, r, w); });
}

}  // namespace olvenk::api
