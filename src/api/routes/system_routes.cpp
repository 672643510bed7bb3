// The small routes of the route table: health, recent jobs, test notification.
#include "api/routes/reply.h"
#include "api/routes/routes.h"
#include "api/routes/server.h"
#include "core/app.h"
#include "core/system/health.h"
#include "core/lifecycle/notify.h"
#include "model/replies.h"

namespace olvenk::api {

// Binds three handlers to the App behind the server; they hold a reference to it, so it must
// outlive them.
void RegisterSystemRoutes(Server& s) {
  auto& app = s.App();
  s.Mux().Handle(
      "GET /api/health",
      [&app](http::Request&, http::ResponseWriter& w) { ReplyJson(w, 200, model::ToJSON(core::HealthSummary(app))); },
      http::Runs::kInline);
  s.Mux().Handle("GET /api/jobs", [&app](http::Request&, http::ResponseWriter& w) {
    // Asks for 100 jobs at most, which bounds the reply.
    ReplyJson(w, 200, JsonArray(app.RecentJobs(100), [](const model::Job& j) { return model::ToJSON(j); }));
  });
  s.Mux().Handle("POST /api/settings/test-notification", [&app](http::Request&, http::ResponseWriter& w) {
    // Called before the reply is written, so the client waits until this call returns.
    core::TestNotification(app);
    ReplyJson(w, 200, model::ToJSON(model::SentReply{}));
  });
}

}  // namespace olvenk::api
