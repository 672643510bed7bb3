// copySelf: puts the running program at its installed place, keeping the previous one as ".old".
#pragma once

#include <string>

#include "base/error.h"

namespace olvenk::svc {

// Copies the running program to target + ".new" (mode 0755; its folder is created when missing), moves
// an existing target to target + ".old" (replacing an older one) and renames the copy to target.
// Nothing happens when target is the running program itself. Fails with the first file error
// ("copy <from> to <to>: <reason>", "rename <from> to <to>: <reason>", ...).
Status copySelf(const std::string& target);

}  // namespace olvenk::svc
