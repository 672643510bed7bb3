// The wimboot download job and the feed client.
#include "core/boot/wimboot.h"

#include "core/app.h"
#include "core/boot/boot_config.h"
#include "core/boot/limits.h"
#include "platform/files.h"

namespace olvenk::core {

// Fetches wimboot over the feed client into the boot folder. updateClient sets up that client from
// the outbound hosts and goes on without a token when the stored one cannot be opened.
// downloadWimboot streams the body to a temporary file, checks its size and only then renames it
// over the target.
feed::Client updateClient(App& app) {
  feed::ClientOptions o;
  o.apiBase = app.OutboundHosts().feedAPIBase;
  o.rawBase = app.OutboundHosts().feedRawBase;
  o.network = app.OutboundHosts().network;
  auto token = app.Secrets.Open(app.Settings().GitHubToken);
  if (token) o.githubToken = *token;
  return feed::Client(o);
}

Status downloadWimboot(App& app, const std::string&) {
  if (!app.Settings().Internet) return Fail("Internet access is turned off in Settings \xE2\x86\x92 Updates");
  const std::string target = BootDir(app) + "/wimboot";
  const std::string tmp = target + ".download";
  std::uint64_t written = 0;
  // Failures from here on pass through this, which removes the temporary file and keeps the
  // cause's system error number.
  auto fail = [&](const Error& cause) -> Status {
    IgnoreError(platform::Remove(tmp), "the download already failed: its error is the one returned");
    return Fail(
        Error(fmt::format("wimboot download failed: {}. Upload it under Settings \xE2\x86\x92 Network boot instead",
                          cause.Message()),
              cause.SysErrno()));
  };
  feed::Client client = updateClient(app);
  feed::Context ctx{app.Context()};
  auto st =
      client.Download(ctx, app.OutboundHosts().wimbootBase + std::string(kWimbootPath), [&](Reader& body) -> Status {
        auto w = platform::FileWriter::Create(tmp, 0666);
        if (!w) return std::unexpected(w.error());
        char buf[64 * 1024];
        // Each read asks for no more than the room left: after 16,750,000 bytes that is 27,216, so
        // written cannot pass 16,777,216.
        while (written < kWimbootMax) {
          auto n = body.Read(std::span<char>(buf, std::min<std::uint64_t>(sizeof buf, kWimbootMax - written)));
          if (!n) return std::unexpected(n.error());
          if (*n == 0) break;
          if (auto s = w->Write(std::string_view(buf, *n)); !s) return s;
          written += *n;
        }
        return w->Commit();
      });
  if (!st) return fail(st.error());
  if (written < kWimbootMin) return fail(Error("downloaded wimboot is too small"));
  // Renaming comes last, so an existing wimboot stays in place until then.
  if (auto r = platform::Rename(tmp, target); !r) return fail(r.error());
  return {};
}

}  // namespace olvenk::core
