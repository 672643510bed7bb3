// The routes of overview, search and the live event stream.
#include "api/routes/reply.h"
#include "api/routes/routes.h"
#include "api/routes/server.h"
#include "core/app.h"
#include "core/lifecycle/events.h"
#include "core/system/overview.h"

namespace olvenk::api {

namespace {

// One hub subscription as the event stream's source: the frame pulls events while there are
// some and otherwise waits without a thread until the hub wakes it. Dropping the source (the
// stream ended: the browser left, the server stops, or the hub closed the queue) unsubscribes.
class HubEvents final : public http::EventSource {
 public:
  explicit HubEvents(core::Hub& hub) {
    auto [sub, cancel] = hub.Subscribe();
    sub_ = std::move(sub);
    cancel_ = std::move(cancel);
  }
  ~HubEvents() override {
    sub_->SetWake(nullptr);
    cancel_();
  }
  HubEvents(const HubEvents&) = delete;
  HubEvents& operator=(const HubEvents&) = delete;

  std::optional<std::string> TryNext() override {
    auto e = sub_->TryNext();
    if (!e) return std::nullopt;
    return model::ToJSON(*e);
  }
  void SetWake(std::function<void()> wake) override { sub_->SetWake(std::move(wake)); }
  bool Closed() override { return sub_->Closed(); }

 private:
  std::shared_ptr<core::Subscription> sub_;
  std::function<void()> cancel_;
};

}  // namespace

void RegisterOverviewRoutes(Server& s) {
  auto& app = s.App();
  auto& mux = s.Mux();
  mux.Handle("GET /api/overview", [&app](http::Request&, http::ResponseWriter& w) {
    ReplyJson(w, 200, model::ToJSON(core::Overview(app)));
  });
  mux.Handle("GET /api/search", [&app](http::Request& r, http::ResponseWriter& w) {
    ReplyJson(w, 200, model::ArrayToJSON(core::Search(app, r.Query("q"))));
  });
  // "retry: 3000", one "data:" line per event and ": ping" on an idle stream come from the
  // frame's event stream.
  mux.Handle("GET /api/events",
             [&app](http::Request&, http::ResponseWriter& w) { w.Events(std::make_shared<HubEvents>(*app.Events)); });
}

}  // namespace olvenk::api
