// Requests the management route tests share: PUT, DELETE and bodiless POST with the dashboard's
// header, multipart uploads from memory and (streamed by the curl program) from a file, the
// hub's events, audit lookups and the process's peak memory.
#pragma once

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "core/app.h"
#include "platform/process.h"
#include "testing/http_client.h"

namespace olvenk::testing {

inline HttpReply PutJSON(const std::string& url, const std::string& body, std::vector<std::string> headers = {}) {
  headers.push_back("X-OLVENK: 1");
  headers.push_back("Content-Type: application/json");
  return Http({"PUT", url, headers, body, 30000});
}
inline HttpReply Delete(const std::string& url) { return Http({"DELETE", url, {"X-OLVENK: 1"}, "", 30000}); }
inline HttpReply Post(const std::string& url) { return Http({"POST", url, {"X-OLVENK: 1"}, "", 30000}); }

// The "error" text of a reply ("" when it has none).
inline std::string ErrorOf(const HttpReply& r) {
  boost::system::error_code ec;
  auto v = boost::json::parse(r.body, ec);
  if (ec || !v.is_object() || !v.as_object().contains("error")) return "";
  return std::string(v.at("error").as_string());
}
inline boost::json::value JSONOf(const HttpReply& r) { return boost::json::parse(r.body); }

// A multipart form: the fields in order, then one file part (left out when fileName is empty).
inline HttpReply PostMultipart(const std::string& url, const std::vector<std::pair<std::string, std::string>>& fields,
                               const std::string& fileName, const std::string& content) {
  const std::string boundary = "olvenk-test-boundary-7MA4YWxkTrZu0gW";
  std::string body;
  for (const auto& [name, value] : fields) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
  }
  if (!fileName.empty()) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + fileName +
            "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n";
  }
  body += "--" + boundary + "--\r\n";
  return Http({"POST", url, {"X-OLVENK: 1", "Content-Type: multipart/form-data; boundary=" + boundary}, body, 120000});
}

// Uploads the file at path as a multipart form through the curl program, which streams it from
// disk (the test process never holds it). The reply body lands in replyPath.
inline HttpReply CurlUpload(const std::string& url, const std::vector<std::pair<std::string, std::string>>& fields,
                            const std::string& path, const std::string& fileName, const std::string& replyPath) {
  std::vector<std::string> argv = {"curl",         "-sS", "-o",          replyPath,    "-w",
                                   "%{http_code}", "-H",  "X-OLVENK: 1", "--max-time", "600"};
  for (const auto& [name, value] : fields) {
    argv.push_back("-F");
    argv.push_back(name + "=" + value);
  }
  argv.push_back("-F");
  argv.push_back("file=@" + path + ";filename=" + fileName);
  argv.push_back(url);
  HttpReply out;
  auto res = platform::RunProcess(argv, {.timeout = std::chrono::minutes(10)});
  if (!res) {
    out.error = res.error().Message();
    return out;
  }
  out.error = res->err;
  out.status = std::atol(res->out.c_str());
  std::ifstream in(replyPath);
  out.body.assign(std::istreambuf_iterator<char>(in), {});
  return out;
}

// A sparse file of size bytes (no disk blocks used), with a few marker bytes so that two such
// files differ.
inline void MakeSparse(const std::string& path, std::uint64_t size, const std::string& marker) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << marker;
  out.seekp(static_cast<std::streamoff>(size - 1));
  out.put('\0');
}

// The process's peak resident memory in bytes since the last ResetPeakRSS (VmHWM).
inline std::uint64_t PeakRSS() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}
inline void ResetPeakRSS() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The hub's events as "type:id", collected from the moment of construction.
struct EventLog {
  std::shared_ptr<core::Subscription> sub;
  std::function<void()> cancel;
  explicit EventLog(core::Hub& hub) { std::tie(sub, cancel) = hub.Subscribe(); }
  ~EventLog() { cancel(); }
  std::vector<std::string> Drain() {
    std::vector<std::string> out;
    while (auto e = sub->TryNext()) out.push_back(e->Type + ":" + e->ID);
    return out;
  }
};

// The audit entries with this action, oldest first (the store lists them by ID, not by time).
inline std::vector<model::AuditEntry> AuditOf(core::App& app, const std::string& action) {
  auto out = app.Audit->Find([&](const model::AuditEntry& e) { return e.Action == action; });
  std::stable_sort(out.begin(), out.end(),
                   [](const model::AuditEntry& a, const model::AuditEntry& b) { return a.Time.Before(b.Time); });
  return out;
}

}  // namespace olvenk::testing
