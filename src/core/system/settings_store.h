// SettingsStore: the runtime settings in "settings.json", with defaults and a ".bak" fallback.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "base/error.h"
#include "model/settings.h"

namespace olvenk::core {

class SettingsStore {
 public:
  // Loads path over the defaults; a missing file is written with them. An undecodable file
  // falls back to its ".bak"; when both fail the first decoding error is returned.
  static Result<std::unique_ptr<SettingsStore>> Load(std::string path);

  model::Settings Get() const;
  // Runs fn under the write lock, then saves. Returns the settings after fn, also when the
  // save failed (the change then lives in memory only and the error is returned).
  std::pair<model::Settings, Status> Update(const std::function<void(model::Settings&)>& fn);
  Status Save() const;
  const std::string& Path() const { return path_; }

 private:
  explicit SettingsStore(std::string path) : path_(std::move(path)) {}
  std::string path_;
  mutable std::shared_mutex mu_;
  mutable std::mutex saveMu_;  // one writer of the file at a time
  model::Settings s_;
};

}  // namespace olvenk::core
