// Chat and webhook notifications, each posted in its own short-lived thread and never retried.
#pragma once

#include <chrono>
#include <string>

#include "log/logger.h"
#include "model/deployment.h"
#include "updates/feed/network.h"

namespace olvenk::core {

class App;

// "OLVENK: <name> (<client> <build>) finished|failed. <message>" to Teams and Slack, and the
// deployment to the webhook, unless the settings turn that outcome off.
void notifyDeployment(App& app, const model::Deployment& d);
// {"text": text} to the Teams and Slack addresses that are set.
void notifyText(App& app, const std::string& text);
void TestNotification(App& app);
// POSTs the JSON text to an http(s) address with a 15-second total time-out, in the calling
// thread; failures are logged with the redacted address only. Other schemes are ignored.
// The post goes through the network's proxy and trusts its extra CAs.
void postJSON(const log::Logger& log, const std::string& url, const std::string& json,
              std::chrono::milliseconds timeout = std::chrono::milliseconds(15000), const feed::Network& net = {});
// Starts postJSON in a background thread.
void PostJsonAsync(const log::Logger& log, const feed::Network& net, const std::string& url, std::string json);
// "scheme://host/…", or "webhook" when the address has no host part.
std::string redactURL(const std::string& url);

}  // namespace olvenk::core
