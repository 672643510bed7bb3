// Choosing a boot image and locating image files.
#include "core/images.h"

#include <cerrno>
#include <sys/stat.h>

#include "base/strings.h"
#include "content/store.h"
#include "core/app.h"
#include "core/deployments.h"

namespace olvenk::core {

// Picks the image a build boots and turns a file name into a path inside that image's folder. The
// choice moves on to the next candidate whenever one is missing or not ready. The lookup tries two
// spellings, both confined to the image's folder.
std::optional<model::Image> BootImage(App& app, const std::string& buildID) {
  if (!buildID.empty()) {
    if (auto b = app.Builds->Get(buildID)) {
      if (auto eff = EffectiveBuild(app, *b); eff && !eff->Build.ImageID.empty()) {
        if (auto im = app.Images->Get(eff->Build.ImageID); im && im->Status == "ready") return *im;
      }
    }
  }
  if (auto def = app.Images->First([](const model::Image& i) { return i.Status == "ready" && i.Default; })) return def;
  return app.Images->First([](const model::Image& i) { return i.Status == "ready"; });
}

Result<std::string> ImageFile(App& app, const model::Image& image, const std::string& name) {
  const std::string base = app.Boot.ContentDir + "/images/" + image.Dir;
  auto lower = content::Within(base, ToLower(name));
  if (!lower) return lower;
  struct stat st;
  if (::stat(lower->c_str(), &st) == 0) return lower;
  // Built now because the second stat may overwrite errno; when both spellings miss, this first
  // error is the one returned.
  Error firstErr = Error::System("stat " + *lower, errno);
  auto asGiven = content::Within(base, name);
  if (asGiven && ::stat(asGiven->c_str(), &st) == 0) return asGiven;
  return Fail(firstErr);
}

}  // namespace olvenk::core
