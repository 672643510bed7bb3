// Error tags of the package feed client, kept through wrapping so callers can test for them.
#pragma once

#include "base/error.h"

namespace olvenk::feed {

// A repository file or folder that does not exist (status 404; message "not found", or
// "winget package %s was not found" for a package without a folder).
extern const ErrorTag kNotFound;
// The call's stop token was triggered.
extern const ErrorTag kCanceled;
// The call's deadline passed.
extern const ErrorTag kDeadlineExceeded;

}  // namespace olvenk::feed
