// Opens an App over a temporary installation (data and content folders, high ports).
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "core/app.h"
#include "testing/temp_dir.h"

namespace olvenk::testing {

struct AppFixture {
  TempDir dir;
  config::Bootstrap boot{dir / "data", dir / "content", 18080, 0, "127.0.0.1"};
  std::unique_ptr<core::App> app;

  Status open(core::OpenOptions opts = {}) {
    opts.logToStderr = false;
    app.reset();
    auto a = core::App::Open(boot, opts);
    if (!a) return std::unexpected(a.error());
    app = std::move(*a);
    return {};
  }
  std::string data(const std::string& rel) const { return boot.DataDir + "/" + rel; }
};

}  // namespace olvenk::testing
