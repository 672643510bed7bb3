// The dashboard files: every path no API or boot route claims, with the client-route fallback and
// the caching rules.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/http/handler.h"

namespace olvenk::webui {

// files: the embedded "dist" folder as (relative name, bytes); the bytes must outlive the handler.
http::Handler Handler(const std::vector<std::pair<std::string, std::string_view>>& files, std::int64_t modUnix = 0);

}  // namespace olvenk::webui
