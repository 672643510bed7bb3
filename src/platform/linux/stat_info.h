// FileInfo from a struct stat, shared by the Linux file calls.
#pragma once

#include <sys/stat.h>

#include "platform/file_info.h"

namespace olvenk::platform {

FileInfo InfoFromStat(const struct stat& st);

}  // namespace olvenk::platform
