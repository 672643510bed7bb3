// The backup and restore commands.
#include "cmd/olvenk/backup_commands.h"

#include <cstdio>
#include <mutex>

#include <curl/curl.h>
#include <fmt/core.h>

#include "base/strings.h"
#include "cmd/olvenk/local_health.h"
#include "cmd/olvenk/service_commands.h"
#include "config/bootstrap.h"
#include "core/app.h"
#include "core/system/backup.h"
#include "svc/services.h"

namespace olvenk::cmd {
namespace {

void print(std::string_view s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

std::size_t collect(char* data, std::size_t size, std::size_t n, void* user) {
  auto* body = static_cast<std::string*>(user);
  if (body->size() + size * n > limits::kBackupAnswerLimit) return 0;
  body->append(data, size * n);
  return size * n;
}

// The running server's backup route, on the address its health probe uses.
std::string backupURL(const config::Bootstrap& b) {
  std::string url = HealthUrl(b);
  constexpr std::string_view kHealth = "/api/health";
  return url.substr(0, url.size() - kHealth.size()) + "/api/system/backup";
}

// POST /api/system/backup with the dashboard's request header; the answer's body.
Result<std::string> askServer(const config::Bootstrap& b) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  const std::string url = backupURL(b);
  CURL* c = curl_easy_init();
  if (!c) return Fail(Error::Wrap(msg::kBackupRequest, Error("could not start a transfer")));
  std::string body;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = curl_slist_append(nullptr, "X-OLVENK: 1");
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, 0L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(std::chrono::milliseconds(limits::kBackupRequestTimeout).count()));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");  // the request is for this machine, never a proxy
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(c, CURLOPT_USERAGENT, "OLVENK");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  CURLcode rc = curl_easy_perform(c);
  curl_easy_cleanup(c);
  curl_slist_free_all(headers);
  if (rc != CURLE_OK) {
    return Fail(Error::Wrap(msg::kBackupRequest,
                            Error(fmt::format("POST {}: {}", url, errbuf[0] ? errbuf : curl_easy_strerror(rc)))));
  }
  return body;
}

bool serviceRunning(svc::Manager& services) {
  auto st = services.Status(svc::kServer.name);
  return st && *st == svc::msg::kRunning;
}

Status backupDirectly(const config::Bootstrap& b) {
  core::OpenOptions o;
  o.logToStderr = false;  // the server log gets the details; the console only the outcome
  auto app = core::App::Open(b, o);
  if (!app) return std::unexpected(app.error());
  auto name = core::Backup(**app);
  if (name) print(fmt::format(fmt::runtime(msg::kBackupWritten), core::backupDir(**app) + "/" + *name));
  // Records that could not be written fail the command, as they fail serve.
  auto stopped = (*app)->Stop();
  if (!name) return std::unexpected(name.error());
  return stopped;
}

}  // namespace

Status backupCmd(const std::string& configPath) {
  auto boot = config::Load(configPath);
  if (!boot) return std::unexpected(boot.error());
  // A server started from a console holds the records too: it is asked like the service, since a
  // second process opening the same records would write over its changes.
  if (!serviceRunning(*ServiceManager()) && !localHealth(*boot)) return backupDirectly(*boot);
  auto answer = askServer(*boot);
  if (!answer) return std::unexpected(answer.error());
  print(*answer);
  if (!answer->empty() && answer->back() != '\n') print("\n");
  return {};
}

Status restoreCmd(const std::string& configPath, const std::string& archive) {
  auto boot = config::Load(configPath);
  if (!boot) return std::unexpected(boot.error());
  auto services = ServiceManager();
  const bool wasRunning = serviceRunning(*services);
  if (wasRunning) {
    IgnoreError(services->Stop(svc::kWatchdog.name),
                "a watchdog that does not stop finds the server stopped on purpose");
    if (auto st = services->Stop(svc::kServer.name); !st) return st;
  } else if (localHealth(*boot)) {
    // Restoring under a live server would be undone by its next save, and a replaced key would
    // leave what it seals afterwards unreadable.
    return Fail(fmt::format(fmt::runtime(msg::kServerOutsideService), boot->HTTPPort));
  }
  if (auto st = core::RestoreBackup(archive, boot->DataDir); !st) return st;
  print(msg::kBackupRestored);
  if (!wasRunning) return {};
  std::vector<std::string> errors;
  for (const auto& s : svc::kServices) {
    if (auto st = services->Start(s.name); !st) errors.push_back(st.error().Message());
  }
  if (errors.empty()) return {};
  return Fail(Join(errors, "\n"));
}

}  // namespace olvenk::cmd
