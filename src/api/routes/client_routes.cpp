// The routes of clients and builds: each reads its request, calls the core operation and answers
// with its view or its refusal.
#include <optional>
#include <string>
#include <utility>

#include <boost/json.hpp>

#include "api/http/messages.h"
#include "api/routes/reply.h"
#include "api/routes/routes.h"
#include "api/routes/server.h"
#include "base/strings.h"
#include "core/app.h"
#include "core/clients/clients.h"
#include "model/json.h"
#include "model/replies.h"

namespace olvenk::api {

namespace {

// The answer to a refused or failed operation: 400 for a refusal, 409 for a record still in use,
// the store's 404 and 500 otherwise.
void replyError(http::ResponseWriter& w, const Error& e) {
  // The two specific errors are tested first, because the fallback below would answer them with a
  // different status.
  if (e.Is(core::kRefused)) return http::WriteErr(w, 400, e.Message());
  if (e.Is(core::kInUse)) return http::WriteErr(w, 409, e.Message());
  // notFoundOr takes a result and not a bare error, so e is wrapped again. Its return value can be
  // ignored: the status holds an error, so a reply is written.
  notFoundOr(w, Status(std::unexpected(e)));
}

// Works for any view type that model::ToJSON accepts, so the client and build routes share one way
// of answering. r is dereferenced only after the error case has returned.
template <class T>
void replyView(http::ResponseWriter& w, const Result<T>& r) {
  if (!r) return replyError(w, r.error());
  ReplyJson(w, 200, model::ToJSON(*r));
}

// A deletion has no record left to show, so success is answered with a fixed DeleteReply.
void replyDeleted(http::ResponseWriter& w, const Status& st) {
  if (!st) return replyError(w, st.error());
  ReplyJson(w, 200, model::ToJSON(model::DeleteReply{}));
}

// The body is parsed once and read twice: first into the client record, then for the three clear
// flags, which sit beside the client in ClientSave and not inside it. nullopt means the error
// reply is already written and the caller just returns.
std::optional<core::ClientSave> readClientInput(http::Request& r, http::ResponseWriter& w) {
  auto body = ReadBody(r, w);
  if (!body) return std::nullopt;
  core::ClientSave in;
  if (auto st = model::FromValue(*body, in.client); !st) {
    http::WriteErr(w, 400, fmt::format(http::msg::kInvalidJSON, st.error().Message()));
    return std::nullopt;
  }
  if (auto st = DecodeFields(*body,
                             [&](JSONFields& f) {
                               f("clearLocalAdminPassword", in.clearLocalAdminPassword)(
                                   "clearDomainPassword", in.clearDomainPassword)("clearProductKey",
                                                                                  in.clearProductKey);
                             });
      !st) {
    http::WriteErr(w, 400, st.error().Message());
    return std::nullopt;
  }
  return in;
}

// An empty id comes from POST and means a new client; PUT passes the ID from its path. SaveClient
// receives both through the same call.
void saveClient(Server& s, http::Request& r, http::ResponseWriter& w, const std::string& id) {
  auto in = readClientInput(r, w);
  if (!in) return;
  replyView(w, core::SaveClient(s.App(), id, std::move(*in), Server::ClientIP(r)));
}

// The optional {"name","code"} of a clone, keys in any case; anything unreadable counts as empty.
std::pair<std::string, std::string> cloneNames(http::Request& r) {
  std::string name, code;
  auto body = http::ReadJSON(r);
  if (body && body->is_object()) {
    for (const auto& [k, v] : body->get_object()) {
      // A value that is not a string is skipped and leaves an earlier match in place. With
      // duplicate keys such as "name" and "Name", the last string wins.
      if (!v.is_string()) continue;
      if (EqualFold(k, "name")) name = v.get_string();
      if (EqualFold(k, "code")) code = v.get_string();
    }
  }
  return {std::move(name), std::move(code)};
}

// Follows the same rule for id as saveClient: empty from POST, the path ID from PUT.
void saveBuild(Server& s, http::Request& r, http::ResponseWriter& w, const std::string& id) {
  model::Build b;
  b.DiskIndex = -1;  // a body without "diskIndex" means no disk chosen
  // The default above has to be set before this call, as decoding fills the same record and would
  // otherwise be overwritten by it.
  if (!ReadRecord(r, w, b)) return;
  replyView(w, core::SaveBuild(s.App(), id, std::move(b), Server::ClientIP(r)));
}

}  // namespace

// Handlers keep references to the server or its App, so both must outlive the mux. The save routes
// capture the server because saveClient and saveBuild take it; the others need just the App.
void RegisterClientRoutes(Server& s) {
  auto& app = s.App();
  auto& mux = s.Mux();

  // The list has no error branch: ClientViews returns the views directly, and with no clients the
  // reply is an empty array.
  mux.Handle("GET /api/clients", [&app](http::Request&, http::ResponseWriter& w) {
    ReplyJson(w, 200, model::ArrayToJSON(core::ClientViews(app)));
  });
  mux.Handle("GET /api/clients/{id}", [&app](http::Request& r, http::ResponseWriter& w) {
    replyView(w, core::ClientView(app, r.PathValue("id")));
  });
  mux.Handle("POST /api/clients", [&s](http::Request& r, http::ResponseWriter& w) { saveClient(s, r, w, ""); });
  mux.Handle("PUT /api/clients/{id}",
             [&s](http::Request& r, http::ResponseWriter& w) { saveClient(s, r, w, r.PathValue("id")); });
  mux.Handle("DELETE /api/clients/{id}", [&app](http::Request& r, http::ResponseWriter& w) {
    replyDeleted(w, core::DeleteClient(app, r.PathValue("id"), Server::ClientIP(r)));
  });
  mux.Handle("POST /api/clients/{id}/clone", [&app](http::Request& r, http::ResponseWriter& w) {
    // A clone request needs no body. Without one both names are empty, and CloneClient is called
    // with them and the ID of the client to copy.
    auto [name, code] = cloneNames(r);
    replyView(w, core::CloneClient(app, r.PathValue("id"), name, code, Server::ClientIP(r)));
  });

  mux.Handle("GET /api/builds", [&app](http::Request&, http::ResponseWriter& w) {
    ReplyJson(w, 200, model::ArrayToJSON(core::BuildViews(app)));
  });
  mux.Handle("GET /api/builds/{id}", [&app](http::Request& r, http::ResponseWriter& w) {
    replyView(w, core::BuildViewOf(app, r.PathValue("id")));
  });
  mux.Handle("POST /api/builds", [&s](http::Request& r, http::ResponseWriter& w) { saveBuild(s, r, w, ""); });
  mux.Handle("PUT /api/builds/{id}",
             [&s](http::Request& r, http::ResponseWriter& w) { saveBuild(s, r, w, r.PathValue("id")); });
  // A build that is still in use is refused with 409 by way of replyDeleted and replyError, the
  // same path that client deletion takes.
  mux.Handle("DELETE /api/builds/{id}", [&app](http::Request& r, http::ResponseWriter& w) {
    replyDeleted(w, core::DeleteBuild(app, r.PathValue("id"), Server::ClientIP(r)));
  });
}

}  // namespace olvenk::api
