// The agent API: check-in, plans, choices, progress, results, completion and downloads.
#include <boost/json.hpp>

#include "api/http/file_sender.h"
#include "api/routes/messages.h"
#include "api/routes/reply.h"
#include "api/routes/routes.h"
#include "api/routes/server.h"
#include "base/strings.h"
#include "core/app.h"
#include "core/deployments/deployments.h"
#include "core/images/images.h"
#include "core/deployments/plans.h"
#include "model/agent_protocol.h"
#include "model/json.h"
#include "model/replies.h"

namespace olvenk::api {

// Answers the HTTP calls of the deployment agent. The hello route trades a boot token for a
// deployment and its agent token; the other routes are wrapped in agentOnly, which turns that
// token back into the deployment before the handler runs. Handlers decode the body, call one core
// operation and reply with JSON, or stop at the first failure with an error reply. The two
// download routes work out a file path from the deployment and hand it to serveLimited, which is
// defined with the boot routes.
void serveLimited(core::App& app, http::Request& r, http::ResponseWriter& w, const std::string& path);

namespace {

using AgentHandler = std::function<void(http::Request&, http::ResponseWriter&, const model::Deployment&)>;

// Resolves the bearer token (header, else the "t" parameter) to its deployment, or answers 401.
// A Windows PE that checked in after Windows was installed may read its plan; its first report
// or confirmation takes the run over, on every route that acts on the run (takesOver).
http::Handler agentOnly(core::App& app, AgentHandler h, bool takesOver = true) {
  // The returned handler owns h but holds app by reference, so app has to outlive the mux the
  // handler is registered with.
  return [&app, h = std::move(h), takesOver](http::Request& r, http::ResponseWriter& w) {
    std::string token = r.HeaderValue("Authorization");
    // The prefix is matched with its exact case, and its seven characters are cut off. A header
    // without the prefix is taken whole as the token.
    if (token.starts_with("Bearer ")) token = token.substr(7);
    // The query parameter counts only when the header left nothing, so a header token wins if both
    // are sent.
    if (token.empty()) token = r.Query("t");
    auto d = core::AgentAuth(app, token);
    if (!d) {
      http::WriteErr(w, 401, d.error().Message());
      return;
    }
    // Reading with GET leaves the run where it is; a POST with a restart token moves it. d is
    // replaced by the result, so the handler works on the deployment as it stands after the
    // takeover.
    if (takesOver && r.Method() == "POST" && core::IsRestartToken(*d, token)) {
      d = core::TakeOverRun(app, d->ID);
      // notFoundOr returns true once it has written the error reply, so the handler must not run
      // after it.
      if (notFoundOr(w, d)) return;
    }
    h(r, w, *d);
  };
}

// The disk named in a confirmation body; an empty body names none. False (400 written) when the
// body is not a disk.
bool readNamedDisk(http::Request& r, http::ResponseWriter& w, std::optional<model::ConfirmedDisk>& disk) {
  // The body is read as text instead of through ReadRecord because a blank body is valid here and
  // must be told apart from malformed JSON.
  auto text = r.ReadBody(http::limits::kMaxJSONBody);
  if (!text) {
    http::WriteErr(w, 400, "The request was not valid JSON: " + text.error().Message());
    return false;
  }
  // Whitespace alone counts as blank: the result is true and disk keeps the nullopt the caller
  // passed in.
  if (TrimSpace(*text).empty()) return true;
  // Decoding goes into a local record, so a body that fails halfway leaves the caller's disk
  // untouched.
  model::ConfirmedDisk named;
  if (auto st = model::FromJSON(*text, named); !st) {
    http::WriteErr(w, 400, "The request was not valid JSON: " + st.error().Message());
    return false;
  }
  disk = named;
  return true;
}

// 409: the deployment is no longer in a state the request can act on; the reply names its status.
void conflict(core::App& app, http::ResponseWriter& w, const model::Deployment& d, const Error& e) {
  // d was loaded when the token was checked and may be out of date by now, so the status is read
  // again. If that lookup fails, the status in d is used.
  auto current = app.Deployments->Get(d.ID);
  ReplyJson(
      w, 409,
      model::ToJSON(model::AgentConflict{e.Message(), std::string(model::Text(current ? current->Status : d.Status))}));
}

std::string statusJSON(const model::Deployment& d) {
  return model::ToJSON(model::AgentStatus{std::string(model::Text(d.Status))});
}

}  // namespace

void RegisterAgentRoutes(Server& s) {
  auto& app = s.App();
  auto& mux = s.Mux();

  // This route is not wrapped in agentOnly, since the machine has no agent token yet. The boot
  // token in the body stands in for it, and a refusal is answered with 403.
  mux.Handle("POST /api/agent/hello", [&app](http::Request& r, http::ResponseWriter& w) {
    model::HelloRequest in;
    if (!ReadRecord(r, w, in)) return;
    // Whatever address the body carries is overwritten with the one the server sees for this
    // request, before the hardware record reaches AgentHello.
    in.Hardware.IP = Server::ClientIP(r);
    auto res = core::AgentHello(app, in.BootToken, in.Hardware);
    if (!res) {
      http::WriteErr(w, 403, res.error().Message());
      return;
    }
    ReplyJson(w, 200,
              model::ToJSON(
                  model::HelloReply{res->deployment.ID, res->token, std::string(model::Text(res->deployment.Status))}));
  });

  mux.Handle("GET /api/agent/session",
             agentOnly(app, [&app](http::Request&, http::ResponseWriter& w, const model::Deployment& d) {
               auto plan = core::AgentSession(app, d);
               if (!plan) {
                 // A plan that cannot be made is still answered with 200; the agent has to
                 // recognise the "error" value in the body, as the HTTP status does not tell the
                 // two cases apart.
                 ReplyJson(w, 200, model::ToJSON(model::AgentSessionError{"error", plan.error().Message()}));
                 return;
               }
               ReplyJson(w, 200, model::ToJSON(*plan));
             }));

  // The choices do not depend on the deployment. The wrapper is here so that a caller without a
  // valid token gets 401.
  mux.Handle("GET /api/agent/choices",
             agentOnly(app, [&app](http::Request&, http::ResponseWriter& w, const model::Deployment&) {
               ReplyJson(w, 200, model::ToJSON(core::AgentChoices(app)));
             }));

  mux.Handle(
      "POST /api/agent/select",
      agentOnly(app, [&app](http::Request& r, http::ResponseWriter& w, const model::Deployment& d) {
        model::SelectRequest in;
        if (!ReadRecord(r, w, in)) return;
        auto res = core::AssignDeployment(app, d.ID, in.ClientID, in.BuildID, in.ComputerName, "at the machine");
        if (!res) {
          http::WriteErr(w, 400, res.error().Message());
          return;
        }
        // Status and computer name come from the record AssignDeployment returned, not from the
        // request, so the agent learns what was actually stored.
        ReplyJson(w, 200, model::ToJSON(model::SelectReply{std::string(model::Text(res->Status)), res->ComputerName}));
      }));

  mux.Handle("POST /api/agent/confirm-disk",
             agentOnly(app, [&app](http::Request& r, http::ResponseWriter& w, const model::Deployment& d) {
               std::optional<model::ConfirmedDisk> disk;
               if (!readNamedDisk(r, w, disk)) return;
               // An empty disk is passed on as it is; whether a confirmation without a named disk
               // is acceptable is decided in ConfirmDiskAtMachine.
               auto res = core::ConfirmDiskAtMachine(app, d.ID, disk);
               if (!res) {
                 http::WriteErr(w, 400, res.error().Message());
                 return;
               }
               ReplyJson(w, 200, model::ToJSON(model::ConfirmReply{}));
             }));

  mux.Handle("POST /api/agent/progress",
             agentOnly(app, [&app](http::Request& r, http::ResponseWriter& w, const model::Deployment& d) {
               model::ProgressReport in;
               if (!ReadRecord(r, w, in)) return;
               // The values are matched by position, so their order here has to follow
               // core::ProgressReport. Swapping two of the same type would still compile.
               core::ProgressReport rep{in.Step, in.State, in.Progress, in.Message, in.Status, in.Log};
               auto res = core::AgentProgress(app, d, rep);
               if (!res) {
                 // A refused report gets 409 together with the current status, which lets the
                 // agent see what state the deployment is in.
                 conflict(app, w, d, res.error());
                 return;
               }
               ReplyJson(w, 200, statusJSON(*res));
             }));

  // The closing false switches the takeover off: a restart token can be used to leave a run
  // without first taking that run over.
  mux.Handle("POST /api/agent/leave", agentOnly(
                                          app,
                                          [&app](http::Request&, http::ResponseWriter& w, const model::Deployment& d) {
                                            auto res = core::AgentLeave(app, d.ID);
                                            if (!res) {
                                              conflict(app, w, d, res.error());
                                              return;
                                            }
                                            ReplyJson(w, 200, statusJSON(*res));
                                          },
                                          false));

  mux.Handle("GET /api/agent/firstboot",
             agentOnly(app, [&app](http::Request&, http::ResponseWriter& w, const model::Deployment& d) {
               auto plan = core::FirstbootPlan(app, d);
               if (!plan) {
                 http::WriteErr(w, 400, plan.error().Message());
                 return;
               }
               ReplyJson(w, 200, model::ToJSON(*plan));
             }));

  mux.Handle("POST /api/agent/app-result",
             agentOnly(app, [&app](http::Request& r, http::ResponseWriter& w, const model::Deployment& d) {
               model::AppResult res;
               if (!ReadRecord(r, w, res)) return;
               if (auto st = core::AgentAppResult(app, d, res); !st) {
                 http::WriteErr(w, 400, st.error().Message());
                 return;
               }
               ReplyJson(w, 200, model::ToJSON(model::OKReply{}));
             }));

  mux.Handle("POST /api/agent/complete",
             agentOnly(app, [&app](http::Request& r, http::ResponseWriter& w, const model::Deployment& d) {
               model::CompleteReport in;
               if (!ReadRecord(r, w, in)) return;
               // Filled by position like the progress report, so a new member must be added at the
               // same place in both lists.
               core::CompletionReport rep{in.Success, in.Message, in.BitLockerKey, in.WindowsBuild, in.MissingDrivers};
               auto res = core::AgentComplete(app, d, rep);
               if (!res) {
                 http::WriteErr(w, 400, res.error().Message());
                 return;
               }
               ReplyJson(w, 200, statusJSON(*res));
             }));

  mux.Handle("GET /api/agent/image",
             agentOnly(app, [&app](http::Request& r, http::ResponseWriter& w, const model::Deployment& d) {
               // The file is found step by step: deployment, build, effective build, image,
               // install file. The image ID is taken from the effective build and not from the
               // stored one, as the two can differ. Each step has its own error reply, which tells
               // the missing link.
               auto build = app.Builds->Get(d.BuildID);
               if (!build) return http::WriteErr(w, 404, "build not found");
               auto eff = core::EffectiveBuild(app, *build);
               if (!eff) return http::WriteErr(w, 400, eff.error().Message());
               auto im = app.Images->Get(eff->Build.ImageID);
               // A record alone is not enough: an image in any state but kReady is answered like a
               // missing one.
               if (!im || im->Status != model::ImageStatus::kReady) return http::WriteErr(w, 404, "image not ready");
               auto file = core::ImageFile(app, *im, im->InstallFile);
               if (!file) return http::WriteErr(w, 404, "install image file is missing");
               serveLimited(app, r, w, *file);
             }));

  mux.Handle("GET /api/agent/blob/{sha}",
             agentOnly(app, [&app](http::Request& r, http::ResponseWriter& w, const model::Deployment& d) {
               std::string sha = r.PathValue("sha");
               // Permission is checked before the store is asked, so a hash outside the machine's
               // build gets 403 whether or not such a blob exists.
               if (!core::blobAllowed(app, d, sha))
                 return http::WriteErr(w, 403, "this file is not part of the machine's build");
               auto path = app.Content.BlobPath(sha);
               if (!path) {
                 w.SetHeader("Content-Type", "text/plain; charset=utf-8");
                 w.WriteHeader(404);
                 IgnoreError(w.Write(std::string(msg::kNotFoundPage) + "\n"),
                             "the status is out already; a client that went away needs nothing more");
                 return;
               }
               serveLimited(app, r, w, *path);
             }));
}

}  // namespace olvenk::api
