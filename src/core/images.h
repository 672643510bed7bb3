// Windows images: which one a build boots, and finding a file inside an imported image.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "model/image.h"

namespace olvenk::core {

class App;

// The build's own ready image (through its parent chain), else the default ready image, else
// the first ready image; none when no image is ready. An empty buildID skips the first choice.
std::optional<model::Image> BootImage(App& app, const std::string& buildID);
// The path of name inside the image's folder: the lower-case name first (extracted trees are
// lower case), then the name as given. Names that leave the folder fail.
Result<std::string> ImageFile(App& app, const model::Image& image, const std::string& name);

}  // namespace olvenk::core
