// The routes of deployments and devices: lists and public views, the log, assignment, disk
// confirmation, cancel, retry, revealing a secret, deleting a record.
#include <algorithm>
#include <charconv>

#include <boost/json.hpp>

#include "api/routes/detail/mgmt_limits.h"
#include "api/routes/detail/mgmt_messages.h"
#include "api/routes/reply.h"
#include "api/routes/routes.h"
#include "api/routes/server.h"
#include "core/app.h"
#include "core/lifecycle/audit.h"
#include "core/boot/boot_answers.h"
#include "core/deployments/deployment_query.h"
#include "core/deployments/deployments.h"
#include "core/deployments/messages.h"
#include "core/system/overview.h"
#include "core/deployments/public_deployment.h"
#include "core/deployments/reveal.h"
#include "model/replies.h"
#include "model/views.h"

namespace olvenk::api {

namespace {

// The "limit" query: an integer from 1 to the maximum, else the default.
std::size_t listLimit(const std::string& text) {
  // The whole text has to be one number. from_chars takes neither leading spaces nor a plus sign,
  // and the test of end refuses leftovers: "50" gives 50, while "", "50x", "0" and "2001" give the
  // default of 300. A value above the maximum is thus not cut down to 2000. The check for n < 1
  // also keeps a negative number from turning into a huge size_t in the cast.
  long n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < 1 || n > limits::kDeploymentsMax) {
    return limits::kDeploymentsDefault;
  }
  return static_cast<std::size_t>(n);
}

// Works on the light keys first and loads full records just for the rows that go out, so a long
// history costs one small key per record. The steps depend on each other: filter, then cut to the
// limit, then fetch. Cutting before filtering would lose matches that lie further back.
void listDeployments(core::App& app, http::Request& r, http::ResponseWriter& w) {
  // The text of "q" is the dashboard's own filter over what it lists; it is matched in the
  // CSV export, which has no limit.
  auto q = core::ReadDeploymentQuery([&](std::string_view name) { return r.Query(name); });
  if (!q) return http::WriteErr(w, 400, q.error().Message());
  q->text.clear();
  const std::size_t limit = listLimit(r.Query("limit"));
  auto keys = core::DeploymentKeys(app);
  std::erase_if(keys, [&](const core::DeploymentKey& k) { return !core::KeyMatches(*q, k); });
  // Newest first. Records created at the same instant fall back to the larger ID, which gives a
  // definite order: partial_sort is not stable, and without the tie-break equal times could change
  // places between two refreshes.
  auto newer = [](const core::DeploymentKey& a, const core::DeploymentKey& b) {
    if (!a.Created.Equal(b.Created)) return a.Created.After(b.Created);
    return a.ID > b.ID;
  };
  // With 12 keys left and a limit of 300, n is 12. The minimum keeps the middle iterator of the
  // sort and the index of the loop inside keys.
  std::size_t n = std::min(limit, keys.size());
  // Puts the n newest keys in order at the front. Those behind them stay in no particular order,
  // which does no harm as the loop stops at n.
  std::partial_sort(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(n), keys.end(), newer);
  std::vector<model::PublicDeployment> views;
  views.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The keys were gathered earlier, so a record can be gone by now. Its row is dropped and not
    // replaced by the next key, and the reply may hold fewer than n views.
    auto d = app.Deployments->Get(keys[i].ID);
    if (!d) continue;  // deleted meanwhile
    views.push_back(core::PublicDeploymentView(app, *d));
  }
  ReplyJson(w, 200, model::ArrayToJSON(views));
}

// The shared ending of the handlers that answer with one deployment. The record passes through
// PublicDeploymentView before it is serialized; a new handler should reply through here too and
// not serialize the record itself.
void replyView(core::App& app, http::ResponseWriter& w, const model::Deployment& d) {
  ReplyJson(w, 200, model::ToJSON(core::PublicDeploymentView(app, d)));
}

// The disk a confirmation names: {"index", "serial", "sizeBytes"}. False (400 written) when v is
// not such an object.
bool namedDisk(const boost::json::value* v, http::ResponseWriter& w, model::ConfirmedDisk& disk) {
  // A null pointer stands for an absent "disk" member, so a missing disk and one of the wrong type
  // get the same answer. The second check below is for an object whose members do not decode.
  if (!v || !v->is_object()) {
    http::WriteErr(w, 400, core::msg::kPickDisk);
    return false;
  }
  if (auto st = model::FromValue(*v, disk); !st) {
    http::WriteErr(w, 400, "The request was not valid JSON: " + st.error().Message());
    return false;
  }
  return true;
}

// Assigns a client, a build and a name to a waiting record and, with "confirmDisk", confirms the
// wipe in the same request. The disk is compared with the recorded hardware before
// AssignDeployment runs, so a wrong disk is refused while the record is still unassigned.
void assignDeployment(core::App& app, http::Request& r, http::ResponseWriter& w) {
  auto body = ReadBody(r, w);
  if (!body) return;
  std::string clientID, buildID, computerName;
  bool confirm = false;
  if (auto st = DecodeFields(*body,
                             [&](JSONFields& f) {
                               f("clientId", clientID)("buildId", buildID)("computerName", computerName)("confirmDisk",
                                                                                                         confirm);
                             });
      !st) {
    http::WriteErr(w, 400, st.error().Message());
    return;
  }
  const std::string id = r.PathValue("id");
  // A wipe confirmed with the assignment names its disk, checked before anything changes.
  model::ConfirmedDisk disk;
  if (confirm) {
    // The disk sits in a member of the body here, whereas confirmDisk takes the whole body as the
    // disk. get_object throws on a value that is not an object, hence the is_object test in front
    // of it.
    if (!namedDisk(body->is_object() ? body->get_object().if_contains("disk") : nullptr, w, disk)) return;
    auto d = app.Deployments->Get(id);
    if (notFoundOr(w, d)) return;
    if (notFoundOr(w, core::CheckConfirmedDisk(d->Hardware, disk))) return;
  }
  // Engine refusals: 404 for a missing record, else 400 with the engine's sentence.
  auto res = core::AssignDeployment(app, id, clientID, buildID, computerName,
                                    fmt::format(msg::kAssignedFromDashboard, Server::ClientIP(r)));
  if (notFoundOr(w, res)) return;
  // disk was filled above under the same condition. The result replaces res, so the view sent back
  // shows the record after the confirmation and not the state between the two steps.
  if (confirm) {
    // A record deleted between the two steps answers 404.
    res = core::ConfirmDisk(app, id, disk);
    if (notFoundOr(w, res)) return;
  }
  replyView(app, w, *res);
}

// Confirms the wipe of a deployment that is already assigned. The body itself is the disk object,
// which is why its address goes to namedDisk directly. The comparison with the hardware is left to
// ConfirmDisk; this handler makes no check of its own beyond the shape.
void confirmDisk(core::App& app, http::Request& r, http::ResponseWriter& w) {
  auto body = ReadBody(r, w);
  if (!body) return;
  model::ConfirmedDisk disk;
  if (!namedDisk(&*body, w, disk)) return;
  auto res = core::ConfirmDisk(app, r.PathValue("id"), disk);
  if (notFoundOr(w, res)) return;
  // Written after the engine has accepted the confirmation, so a refused one leaves no entry from
  // here. Name and ID come from the returned record and not from the request.
  core::AuditLog(app, Server::ClientIP(r), msg::kAuditConfirmDisk, res->ComputerName, res->ID);
  replyView(app, w, *res);
}

// notFoundOr writes the reply for a failed result and returns true; past that line res holds a
// record and can be dereferenced. The dismiss and retry handlers follow the same pattern, and a
// second reply after a true result would be one too many.
void cancelDeployment(core::App& app, http::Request& r, http::ResponseWriter& w) {
  auto res = core::CancelDeployment(app, r.PathValue("id"));
  if (notFoundOr(w, res)) return;
  core::AuditLog(app, Server::ClientIP(r), msg::kAuditCancel, res->ComputerName, res->ID);
  replyView(app, w, *res);
}

// Unlike cancel and dismiss, this handler writes no audit entry itself.
void retryDeployment(core::App& app, http::Request& r, http::ResponseWriter& w) {
  auto res = core::RetryDeployment(app, r.PathValue("id"));
  if (notFoundOr(w, res)) return;
  replyView(app, w, *res);
}

void dismissDeployment(core::App& app, http::Request& r, http::ResponseWriter& w) {
  auto res = core::DismissDeployment(app, r.PathValue("id"));
  if (notFoundOr(w, res)) return;
  core::AuditLog(app, Server::ClientIP(r), msg::kAuditDismiss, res->ComputerName, res->ID);
  replyView(app, w, *res);
}

void revealSecret(core::App& app, http::Request& r, http::ResponseWriter& w) {
  // A missing or unreadable body is an empty choice, refused below; a choice that is not text
  // is refused like any body of the wrong shape.
  std::string which;
  // A failed read is deliberately not answered here: which stays empty and RevealSecret gets to
  // refuse it. A body that parses but has a "which" of the wrong type ends in the 400 below.
  if (auto body = http::ReadJSON(r)) {
    if (auto st = DecodeFields(*body, [&](JSONFields& f) { f("which", which); }); !st) {
      return http::WriteErr(w, 400, st.error().Message());
    }
  }
  // The client's address is handed to the core together with the choice, and no audit entry is
  // written in this handler.
  auto plain = core::RevealSecret(app, r.PathValue("id"), which, Server::ClientIP(r));
  if (notFoundOr(w, plain)) return;
  ReplyJson(w, 200, model::ToJSON(model::RevealedSecret{*plain}));
}

// The record is read before it is deleted for two reasons: its status decides whether it may go,
// and its name is needed for the audit entry once the store no longer has it.
void deleteDeployment(core::App& app, http::Request& r, http::ResponseWriter& w) {
  const std::string id = r.PathValue("id");
  auto d = app.Deployments->Get(id);
  if (notFoundOr(w, d)) return;
  // A deployment in one of these two states is refused with 409 (Conflict) and has to be cancelled
  // first. Records in other states go on to the delete.
  if (d->Status == model::DeploymentStatus::kRunning || d->Status == model::DeploymentStatus::kFirstboot)
    return http::WriteErr(w, 409, msg::kCancelBeforeDelete);
  // The log file stays: the history of a deleted record can still be read.
  if (notFoundOr(w, app.Deployments->Delete(id))) return;
  core::AuditLog(app, Server::ClientIP(r), msg::kAuditDeleteDeployment, d->ComputerName, d->ID);
  // Published after the delete, so a listener that reloads on the event no longer finds the
  // record. The event carries the ID alone.
  app.Events->Publish(model::EventKind::kDeployment, id);
  ReplyJson(w, 200, model::ToJSON(model::DeleteReply{}));
}

// The same two passes as listDeployments: a scan keeps an ID and a time per device, and full
// records are fetched for the most recently seen ones. With 1500 devices, 1500 small entries are
// held but at most 1000 records are loaded.
void listDevices(core::App& app, http::ResponseWriter& w) {
  struct Seen {
    std::string id;
    Time last;
  };
  std::vector<Seen> seen;
  core::Scan(*app.Devices, [&](const model::Device& d) { seen.push_back({d.ID, d.LastSeen}); });
  std::size_t n = std::min(limits::kDevicesListed, seen.size());
  std::partial_sort(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(n), seen.end(),
                    [](const Seen& a, const Seen& b) {
                      // Most recently seen first; equal times are settled by the smaller ID, the
                      // reverse of the tie-break for deployments.
                      if (!a.last.Equal(b.last)) return a.last.After(b.last);
                      return a.id < b.id;
                    });
  std::vector<model::Device> devices;
  devices.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // A device removed since the scan is skipped, which leaves the list one shorter.
    if (auto d = app.Devices->Get(seen[i].id)) devices.push_back(std::move(*d));
  }
  ReplyJson(w, 200, model::ArrayToJSON(devices));
}

// The device's next network boot on the Secure Boot path; a POST of {"next": bool} sets or
// clears "network boot next time" first.
void deviceNetworkBoot(core::App& app, http::Request& r, http::ResponseWriter& w) {
  // Serves both GET and POST. The device is looked up before the body is read, so an unknown ID is
  // answered as such even when the body is bad.
  const std::string id = r.PathValue("id");
  auto d = app.Devices->Get(id);
  if (notFoundOr(w, d)) return;
  if (r.Method() == "POST") {
    bool next = false;
    if (!ReadFields(r, w, [&](JSONFields& f) { f("next", next); })) return;
    auto updated = core::SetNetworkBootNext(app, id, next);
    if (notFoundOr(w, updated)) return;
    // The updated record replaces the one read at the start; otherwise the reply below would
    // describe the setting from before the POST.
    d = std::move(updated);
    // The entry names the device by its computer name, or by its MAC while it has none.
    core::AuditLog(app, Server::ClientIP(r), next ? msg::kAuditNetworkBootNext : msg::kAuditNetworkBootNextOff,
                   d->ComputerName.empty() ? d->MAC : d->ComputerName, d->ID);
  }
  ReplyJson(w, 200, model::ToJSON(core::NetworkBootOf(app, *d)));
}

}  // namespace

// The handlers capture app by reference and outlive this call. That works because app is itself a
// reference to the server's object and not a local copy; the App must live as long as the mux can
// call a handler.
void RegisterDeploymentRoutes(Server& s) {
  auto& app = s.App();
  auto& mux = s.Mux();
  mux.Handle("GET /api/deployments", [&app](http::Request& r, http::ResponseWriter& w) { listDeployments(app, r, w); });
  mux.Handle("GET /api/deployments/{id}", [&app](http::Request& r, http::ResponseWriter& w) {
    auto d = app.Deployments->Get(r.PathValue("id"));
    if (notFoundOr(w, d)) return;
    replyView(app, w, *d);
  });
  mux.Handle("GET /api/deployments/{id}/log", [&app](http::Request& r, http::ResponseWriter& w) {
    auto text = core::DeploymentLog(app, r.PathValue("id"));
    if (notFoundOr(w, text)) return;
    // Headers and status have to be set before the first Write. no-store keeps a browser from
    // showing an earlier copy of a log that has grown since.
    w.SetHeader("Content-Type", "text/plain; charset=utf-8");
    w.SetHeader("Cache-Control", "no-store");
    w.WriteHeader(200);
    IgnoreError(w.Write(*text), "the status is out already; a client that went away needs nothing more");
  });
  mux.Handle("POST /api/deployments/{id}/assign",
             [&app](http::Request& r, http::ResponseWriter& w) { assignDeployment(app, r, w); });
  mux.Handle("POST /api/deployments/{id}/confirm-disk",
             [&app](http::Request& r, http::ResponseWriter& w) { confirmDisk(app, r, w); });
  mux.Handle("POST /api/deployments/{id}/cancel",
             [&app](http::Request& r, http::ResponseWriter& w) { cancelDeployment(app, r, w); });
  mux.Handle("POST /api/deployments/{id}/retry",
             [&app](http::Request& r, http::ResponseWriter& w) { retryDeployment(app, r, w); });
  mux.Handle("POST /api/deployments/{id}/dismiss",
             [&app](http::Request& r, http::ResponseWriter& w) { dismissDeployment(app, r, w); });
  mux.Handle("POST /api/deployments/{id}/reveal",
             [&app](http::Request& r, http::ResponseWriter& w) { revealSecret(app, r, w); });
  mux.Handle("DELETE /api/deployments/{id}",
             [&app](http::Request& r, http::ResponseWriter& w) { deleteDeployment(app, r, w); });
  mux.Handle("GET /api/devices", [&app](http::Request&, http::ResponseWriter& w) { listDevices(app, w); });
  // Both methods share one handler, which tells them apart by r.Method().
  for (const char* route : {"GET /api/devices/{id}/network-boot", "POST /api/devices/{id}/network-boot"}) {
    mux.Handle(route, [&app](http::Request& r, http::ResponseWriter& w) { deviceNetworkBoot(app, r, w); });
  }
}

}  // namespace olvenk::api
