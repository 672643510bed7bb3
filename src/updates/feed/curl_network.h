// ApplyNetwork: a Network on a libcurl easy handle (for the program's other libcurl users).
#pragma once

#include <curl/curl.h>

#include "updates/feed/network.h"

namespace olvenk::feed {

// Sets the proxy and adds the extra CAs to the handle's trust store for each TLS connection.
// The network must outlive every transfer of the handle.
void ApplyNetwork(CURL* handle, const Network& net);

}  // namespace olvenk::feed
