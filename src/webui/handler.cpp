// Serving the embedded dashboard.
#include "webui/handler.h"

#include <map>
#include <memory>

#include "api/http/file_sender.h"
#include "base/strings.h"

namespace olvenk::webui {
namespace {

// Answers dashboard requests from a name table built once, when the handler is made. Each request
// runs through checks in a fixed order: API paths get a plain 404, a build without index.html gets
// the notice below, and /index.html redirects to /. What remains is looked up by its cleaned name,
// and an unknown name gets the application page. The returned lambda shares ownership of the table
// but not of the file bytes.
constexpr std::string_view kNoDashboard =
    "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>OLVENK</title></head>\n<body><p>The OLVENK web "
    "interface was not included in this build. Build with scripts/build.sh (or build.ps1), or install a release from "
    "GitHub.</p></body></html>\n";

// "." and ".." resolved, no leading "/"; ".." never climbs above the folder.
std::string clean(std::string_view path) {
  std::vector<std::string> parts;
  for (auto& seg : Split(path, "/")) {
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // With nothing left to drop, ".." is ignored: "/../a/b/../c" gives "a/c".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(seg);
  }
  return Join(parts, "/");
}

}  // namespace

http::Handler Handler(const std::vector<std::pair<std::string, std::string_view>>& files, std::int64_t modUnix) {
  auto byName = std::make_shared<std::map<std::string, std::string_view>>();
  auto folders = std::make_shared<std::map<std::string, bool>>();
  for (auto& [name, data] : files) {
    (*byName)[name] = data;
    for (auto slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
      (*folders)[name.substr(0, slash)] = true;
    }
  }
  return [byName, folders, modUnix](http::Request& r, http::ResponseWriter& w) {
    const std::string& path = r.Path();
    // Must come before the fallback, or a client calling an unknown API route would get the HTML
    // page instead of an error.
    if (path.starts_with("/api/")) {
      w.SetHeader("Content-Type", "text/plain; charset=utf-8");
      w.WriteHeader(404);
      IgnoreError(w.Write("404 page not found\n"), "a client gone before the answer needs none");
      return;
    }
    auto index = byName->find("index.html");
    if (index == byName->end()) {
      w.SetHeader("Content-Type", "text/html; charset=utf-8");
      w.WriteHeader(200);
      IgnoreError(w.Write(kNoDashboard), "a client gone before the answer needs none");
      return;
    }
    if (path == "/index.html") {
      w.SetHeader("Location", "/");
      w.WriteHeader(301);
      return;
    }
    std::string name = clean(path);
    if (name.empty()) name = "index.html";
    auto it = byName->find(name);
    if (it == byName->end()) {
      // A client-side route (or a folder): the application page.
      w.SetHeader("Cache-Control", "no-cache");
      http::ServeContent(r, w, "index.html", modUnix, index->second);
      return;
    }
    // Files under assets/ may be cached for a year without asking again, so changed content there
    // needs a new name; other files are revalidated before reuse.
    w.SetHeader("Cache-Control", name.starts_with("assets/") ? "public, max-age=31536000, immutable" : "no-cache");
    http::ServeContent(r, w, name, modUnix, it->second);
  };
}

}  // namespace olvenk::webui
