// Windows images: which one a build boots, and finding a file inside an imported image.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "base/io.h"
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

namespace olvenk::core {

// The file of an ISO record inside the "isos" folder.
Result<std::string> ISOPath(App& app, const model::ISO& iso);
// Stores an uploaded ISO (through "<name>.uploading", at most 32 GiB) and registers it.
Result<model::ISO> AddISO(App& app, Reader& upload, const std::string& fileName);
// Classifies a file already in "isos" and creates its record.
Result<model::ISO> registerISO(App& app, const std::string& fileName, std::int64_t size);
// Drops records whose file is gone and registers new, settled, safely named .iso files.
Status ScanISOFolder(App& app);
Status DeleteISO(App& app, const std::string& id);
// Creates the image record and queues its "iso-import" job.
Result<model::Image> ImportWindowsISO(App& app, const std::string& isoID, const std::string& name);
// The "iso-import" job body.
Status importWindowsImage(App& app, const std::string& jobID, const std::string& imageID);
Status DeleteImage(App& app, const std::string& id);

}  // namespace olvenk::core
