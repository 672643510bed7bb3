// Notifications over libcurl.
#include "core/lifecycle/notify.h"

#include <thread>

#include <curl/curl.h>

#include "updates/feed/curl_network.h"

#include "base/strings.h"
#include "core/app.h"
#include "core/lifecycle/limits.h"
#include "core/lifecycle/messages.h"
#include "core/deployments/public_deployment.h"
#include "model/json.h"
#include "model/notifications.h"

namespace olvenk::core {
namespace {

// Sends short messages to Teams and Slack and structured payloads to a webhook, all as JSON over
// HTTP. The notify functions read the settings, build the text or payload and start one detached
// thread per address that is set; each thread makes a single blocking libcurl post. Callers never
// wait for or learn of the outcome, because failures only reach the log, with the address
// shortened by redactURL.
std::string textPayload(const std::string& text) { return model::ToJSON(model::ChatMessage{text}); }

// Claims every byte as handled: libcurl would print the reply to standard output without a write
// callback, and a smaller return value would abort the transfer.
size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

// Keeps the reason phrase of the status line ("500 Internal Server Error") for the log.
size_t statusLine(char* data, size_t size, size_t n, void* user) {
  // libcurl passes each header line separately and without a terminating zero, hence the view with
  // an explicit length. If several status lines arrive, the last one wins.
  auto* line = static_cast<std::string*>(user);
  std::string_view h(data, size * n);
  if (h.starts_with("HTTP/")) {
    auto sp = h.find(' ');
    *line = std::string(TrimSpace(sp == std::string_view::npos ? h : h.substr(sp + 1)));
  }
  return size * n;
}

}  // namespace

std::string redactURL(const std::string& url) {
  auto scheme = url.find("://");
  if (scheme == std::string::npos) return "webhook";
  auto slash = url.find('/', scheme + 3);
  if (slash == std::string::npos) return "webhook";
  return url.substr(0, slash) + "/\xE2\x80\xA6";
}

void postJSON(const log::Logger& log, const std::string& url, const std::string& json,
              std::chrono::milliseconds timeout, const feed::Network& net) {
  if (!HasPrefixFold(url, "https://") && !HasPrefixFold(url, "http://")) return;
  CURL* c = curl_easy_init();
  if (!c) {
    log.Warn("notification to {} failed: {}", redactURL(url), "could not start an HTTP client");
    return;
  }
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // libcurl keeps this pointer without copying, so json must live until the transfer has ended.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, json.c_str());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(json.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  // Keeps libcurl from using signals for time-outs, which is not thread-safe; posts run in several
  // threads at once.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "OLVENK");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  std::string status;
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, statusLine);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &status);
  feed::ApplyNetwork(c, net);
  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    log.Warn("notification to {} failed: {}", redactURL(url), curl_easy_strerror(rc));
  } else {
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200 || code > 299) log.Warn("notification to {} returned {}", redactURL(url), status);
  }
  // The list is not copied by libcurl either, so it is freed only after the transfer.
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
}

void PostJsonAsync(const log::Logger& log, const feed::Network& net, const std::string& url, std::string json) {
  // Everything is captured by value, since the detached thread can outlive the caller's objects.
  std::thread([log, net, url, json = std::move(json)] { postJSON(log, url, json, kNotifyTimeout, net); }).detach();
}

void notifyText(App& app, const std::string& text) {
  auto s = app.Settings();
  if (!s.Notify.TeamsURL.empty())
    PostJsonAsync(app.Log, app.OutboundHosts().network, s.Notify.TeamsURL, textPayload(text));
  if (!s.Notify.SlackURL.empty())
    PostJsonAsync(app.Log, app.OutboundHosts().network, s.Notify.SlackURL, textPayload(text));
}

void notifyDeployment(App& app, const model::Deployment& d) {
  auto s = app.Settings();
  if (d.Status == model::DeploymentStatus::kDone && !s.Notify.OnDone) return;
  if (d.Status == model::DeploymentStatus::kFailed && !s.Notify.OnFail) return;
  auto names = NamesFor(app, d);
  // The first non-empty value names the machine: computer name, then serial number, then MAC
  // address.
  std::string name = !d.ComputerName.empty()      ? d.ComputerName
                     : !d.Hardware.Serial.empty() ? d.Hardware.Serial
                                                  : d.Hardware.MAC;
  const char* outcome = d.Status == model::DeploymentStatus::kFailed ? "failed" : "finished";
  notifyText(app,
             fmt::format("OLVENK: {} ({} {}) {}. {}", name, names.clientName, names.buildName, outcome, d.Message));
  if (!s.Notify.WebhookURL.empty()) {
    model::WebhookPayload hook{"deployment." + std::string(model::Text(d.Status)), PublicDeploymentView(d, names)};
    PostJsonAsync(app.Log, app.OutboundHosts().network, s.Notify.WebhookURL, model::ToJSON(hook));
  }
}

// Ignores the OnDone and OnFail switches, so each configured address gets a message. The webhook
// payload has the event "test" and no deployment.
void TestNotification(App& app) {
  notifyText(app, msg::kTestNotification);
  auto s = app.Settings();
  if (!s.Notify.WebhookURL.empty()) {
    model::WebhookPayload test{"test", std::nullopt};
    PostJsonAsync(app.Log, app.OutboundHosts().network, s.Notify.WebhookURL, model::ToJSON(test));
  }
}

}  // namespace olvenk::core
