// Writing the image's copy of boot.wim with the WinPE agent, and handing it out while it is current.
#include "core/boot/agent_boot_wim.h"

#include <mutex>
#include <string_view>

#include "content/digest.h"
#include "core/app.h"
#include "core/boot/boot_config.h"
#include "core/images/images.h"
#include "core/boot/messages.h"
#include "core/boot/winpe_files.h"
#include "iso/wimedit/add_to_boot_image.h"
#include "model/agent_protocol.h"
#include "model/json.h"
#include "platform/file_info.h"

namespace olvenk::core {
namespace {

// One copy is written at a time: each is hundreds of megabytes of disk traffic, and the import
// and a first use must not write the same file at once.
std::mutex writing;

struct Carried {
  std::string config;  // olvenk.json
  std::string_view agent;
};

std::optional<Carried> carried(App& app) {
  const CarriedFile* agent = app.Agent(std::string(kWinPEAgent));
  if (!agent) return std::nullopt;
  // No boot token and no MAC: the copy is the same for every machine, which checks in with its
  // own card's MAC and is known by the boot the server saw it make.
  return Carried{model::ToJSON(model::AgentConfig{ServerURL(app), "", ""}),
                 std::string_view(reinterpret_cast<const char*>(agent->data.data()), agent->data.size())};
}

std::string digestOf(const Carried& c) {
  return content::SHA256Hex(content::SHA256Hex(kWinpeshlIni) + content::SHA256Hex(c.agent) +
                            content::SHA256Hex(c.config));
}

std::string folderOf(App& app, const model::Image& image) { return app.Boot.ContentDir + "/images/" + image.Dir; }

}  // namespace

std::string AgentBootWIMCarries(App& app) {
  auto c = carried(app);
  return c ? digestOf(*c) : std::string();
}

Result<model::AgentBootWIM> WriteAgentBootWIM(App& app, const model::Image& image, std::stop_token stop) {
  auto c = carried(app);
  if (!c) return Fail(msg::kNoWinPEAgent);
  auto source = ImageFile(app, image, "sources/boot.wim");
  if (!source) return std::unexpected(source.error());
  const std::string dest = folderOf(app, image) + "/" + kAgentBootWIMFile;
  const wimedit::NewFile files[] = {
      {"Windows/System32/winpeshl.ini", kWinpeshlIni},
      {"Windows/System32/" + std::string(kWinPEAgent), c->agent},
      {"Windows/System32/olvenk.json", c->config},
  };
  std::lock_guard lk(writing);
  auto index = wimedit::AddToBootImage(*source, dest, files, stop);
  if (!index) return std::unexpected(index.error());
  auto sha = content::FileSHA256(dest);
  if (!sha) return std::unexpected(sha.error());
  auto info = platform::Stat(dest);
  if (!info) return std::unexpected(info.error());
  model::AgentBootWIM out;
  out.File = kAgentBootWIMFile;
  out.SHA256 = *sha;
  out.Size = static_cast<std::int64_t>(info->size);
  out.ImageIndex = *index;
  out.Carries = digestOf(*c);
  app.Log.Info(fmt::runtime(msg::kLogAgentBootWIMWritten), image.ID, out.File, out.Size / 1048576, out.ImageIndex);
  return out;
}

Status AgentBootWimJob(App& app, const std::string& imageID, std::stop_token stop) {
  auto image = app.Images->Get(imageID);
  if (!image) return std::unexpected(image.error());
  auto written = WriteAgentBootWIM(app, *image, stop);
  if (!written) {
    app.Log.Warn(fmt::runtime(msg::kLogAgentBootWIMFailed), imageID, written.error());
    return std::unexpected(written.error());
  }
  auto st = app.Images->Update(imageID, [&](model::Image& x) -> Status {
    x.AgentBootWIM = *written;
    return {};
  });
  if (!st) return std::unexpected(st.error());
  app.Events->Publish(model::EventKind::kImage, imageID);
  return {};
}

Result<std::string> AgentBootWIMPath(App& app, const model::Image& image) {
  const std::string carries = AgentBootWIMCarries(app);
  if (carries.empty()) return Fail(msg::kNoWinPEAgent);
  if (image.AgentBootWIM && image.AgentBootWIM->Carries == carries) {
    auto path = ImageFile(app, image, image.AgentBootWIM->File);
    if (path) return path;
  }
  app.Enqueue("agent-boot-wim", fmt::format(fmt::runtime(msg::kAgentBootWIMJob), image.Name), image.ID);
  return Failf(msg::kAgentBootWIMPending, image.ID);
}

}  // namespace olvenk::core
