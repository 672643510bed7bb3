// Error tags of the package feed client.
#include "updates/feed/errors.h"

#include "updates/feed/messages.h"

namespace olvenk::feed {

const ErrorTag kNotFound{msg::kNotFound};
const ErrorTag kCanceled{msg::kCanceled};
const ErrorTag kDeadlineExceeded{msg::kDeadline};

}  // namespace olvenk::feed
