// Tags of the errors core operations return.
#include "core/errors.h"

namespace olvenk::core {

const ErrorTag kRefused{"refused"};
const ErrorTag kInUse{"in use"};

}  // namespace olvenk::core
