// The routes booting machines use: iPXE scripts and the files they load.
#include <set>

#include "api/http/file_sender.h"
#include "api/routes/messages.h"
#include "api/routes/reply.h"
#include "api/routes/routes.h"
#include "api/routes/server.h"
#include "base/strings.h"
#include "boot/ipxe/menu_request.h"
#include "boot/ipxe/scripts.h"
#include "core/app.h"
#include "core/boot/boot_config.h"
#include "core/boot/boot_menu.h"
#include "core/deployments/deployments.h"
#include "core/images/images.h"
#include "core/boot/winpe_files.h"
#include "model/agent_protocol.h"
#include "model/json.h"
#include "platform/file_info.h"

namespace olvenk::api {
namespace {

// Serves what a machine needs to boot over the network. iPXE fetches the start script, then a menu
// or Windows PE script, and then the files those name; the agent routes add the configuration and
// programs used inside Windows PE. Scripts go out through ipxeText, also when they report an
// error. File names are checked against fixed sets or stored records before a path is built, and
// large files pass through serveLimited.
const std::set<std::string> kBootFiles = {"wimboot", "ipxe-arm64.efi", "ipxe.efi", "snponly.efi", "undionly.kpxe"};
// The entries must be lower case, because the image route lowers the requested path before looking
// it up here.
const std::set<std::string> kWinPEFiles = {
    "bootmgr",         "bootmgr.efi", "boot/bcd", "boot/boot.sdi", "efi/microsoft/boot/bcd", "efi/boot/bootx64.efi",
    "sources/boot.wim"};

// Error scripts are sent with 200 as well, since iPXE runs a script only from a successful
// download. no-store keeps caches from answering a later boot with an old script.
void ipxeText(http::ResponseWriter& w, std::string_view script) {
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  w.SetHeader("Cache-Control", "no-store");
  w.WriteHeader(200);
  IgnoreError(w.Write(script), "the status is out already; a client that went away needs nothing more");
}

void notFound(http::ResponseWriter& w) {
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  w.WriteHeader(404);
  IgnoreError(w.Write(std::string(msg::kNotFoundPage) + "\n"),
              "the status is out already; a client that went away needs nothing more");
}

}  // namespace

// Sends a large file paced to the bandwidth setting (one transfer at a time).
void serveLimited(core::App& app, http::Request& r, http::ResponseWriter& w, const std::string& path) {
  // Checked before any header is set, so a missing file or a folder gets a plain 404 page.
  if (auto info = platform::Stat(path); !info || info->IsDir()) {
    notFound(w);
    return;
  }
  w.SetHeader("Content-Type", "application/octet-stream");
  auto mbps = app.Settings().BandwidthMbps;
  // Megabits become bytes per second: 100 gives 100 * 1000000 / 8 = 12500000. Widening to 64 bits
  // first keeps the product from overflowing a smaller type. Zero or less leaves the transfer
  // unthrottled.
  if (mbps > 0) w.Throttle(static_cast<std::uint64_t>(mbps) * 1000000 / 8);
  http::ServeFile(r, w, path);
}

void RegisterBootRoutes(Server& s) {
  auto& app = s.App();
  auto& mux = s.Mux();
  mux.Handle(
      "GET /boot/ipxe/start",
      [&app](http::Request&, http::ResponseWriter& w) { ipxeText(w, ipxe::StartScript(core::ServerURL(app))); },
      http::Runs::kInline);
  mux.Handle("GET /boot/ipxe/menu", [&app](http::Request& r, http::ResponseWriter& w) {
    auto q = ipxe::ReadMenuRequest([&r](std::string_view name) { return r.Query(name); });
    // Normalising serves as the validity check here; the address goes into the hardware record as
    // it was sent.
    if (core::NormalizeMAC(q.MAC).empty()) {
      ipxeText(w, ipxe::ErrorScript(core::ServerURL(app), msg::kBadMAC));
      return;
    }
    model::Hardware hw;
    hw.MAC = q.MAC;
    hw.Serial = q.Serial;
    hw.UUID = q.UUID;
    hw.Manufacturer = q.Manufacturer;
    hw.Model = q.Product;
    hw.IP = Server::ClientIP(r);
    ipxeText(w, core::BootMenuFor(app, q.Platform, hw));
  });
  mux.Handle("GET /boot/ipxe/winpe", [&app](http::Request& r, http::ResponseWriter& w) {
    // The same core function serves two routes: here the machine is named by its MAC address with
    // the last argument false, in the setup route by the path ID with true.
    auto script = core::WinPEScriptFor(app, r.Query("mac"), "", false);
    ipxeText(w, script ? *script : ipxe::ErrorScript(core::ServerURL(app), script.error().Message()));
  });
  mux.Handle("GET /boot/ipxe/setup/{id}", [&app](http::Request& r, http::ResponseWriter& w) {
    auto script = core::WinPEScriptFor(app, "", r.PathValue("id"), true);
    ipxeText(w, script ? *script : ipxe::ErrorScript(core::ServerURL(app), script.error().Message()));
  });

  mux.Handle("GET /boot/files/{name}", [&app](http::Request& r, http::ResponseWriter& w) {
    std::string name = r.PathValue("name");
    // The name is joined to the boot folder below, so it must match an entry exactly, including
    // case. Anything else ends here with 404.
    if (!kBootFiles.count(name)) return notFound(w);
    http::ServeFile(r, w, core::BootDir(app) + "/" + name);
  });
  mux.Handle("GET /boot/image/{id}/{path...}", [&app](http::Request& r, http::ResponseWriter& w) {
    std::string path = ToLower(r.PathValue("path"));
    if (!kWinPEFiles.count(path)) return notFound(w);
    auto im = app.Images->Get(r.PathValue("id"));
    if (!im || im->Status != model::ImageStatus::kReady) return notFound(w);
    // The path goes on in its original case; the lowered copy was for the lookup alone.
    // "Sources/BOOT.WIM" passes the check and is handed to ImageFile as written.
    auto file = core::ImageFile(app, *im, r.PathValue("path"));
    if (!file) return notFound(w);
    serveLimited(app, r, w, *file);
  });
  mux.Handle("GET /boot/iso/{id}/{file}", [&app](http::Request& r, http::ResponseWriter& w) {
    auto iso = app.ISOs->Get(r.PathValue("id"));
    // The ID finds the record, and the file name in the URL must also equal the stored one, or the
    // reply is 404.
    if (!iso || iso->FileName != r.PathValue("file")) return notFound(w);
    auto path = core::ISOPath(app, *iso);
    if (!path) return notFound(w);
    serveLimited(app, r, w, *path);
  });
  mux.Handle("GET /boot/agent/{name}", [&app](http::Request& r, http::ResponseWriter& w) {
    std::string name = r.PathValue("name");
    if (name == "olvenk.json") {
      std::string token = r.Query("s");
      // The token must belong to a boot session valid at this moment. It is then written into the
      // configuration next to the session's MAC address, so the agent can present it later.
      auto session = app.BootSessionTable().Find(token, app.Now());
      if (!session) {
        http::WriteErr(w, 403, msg::kBootSessionExpired);
        return;
      }
      ReplyJson(w, 200, model::ToJSON(model::AgentConfig{core::ServerURL(app), token, session->MAC}));
    } else if (name == "winpeshl.ini") {
      ipxeText(w, core::kWinpeshlIni);
    } else if (name == "olvenk-agent.exe" || name == "olvenk-firstboot.exe") {
      const core::CarriedFile* f = app.Agent(name);
      if (!f) {
        http::WriteErr(w, 404, msg::kNoAgents);
        return;
      }
      w.SetHeader("Content-Type", "application/octet-stream");
      // The program is served from memory. The string_view does not copy the bytes, so they must
      // stay in place until ServeContent returns.
      http::ServeContent(r, w, name, app.AgentsModified(),
                         std::string_view(reinterpret_cast<const char*>(f->data.data()), f->data.size()));
    } else {
      notFound(w);
    }
  });
}

}  // namespace olvenk::api
