// Loading and saving the settings file.
#include "core/system/settings_store.h"

#include <mutex>

#include "model/json.h"
#include "model/json_writer.h"
#include "platform/files.h"
#include "store/db.h"

namespace olvenk::core {

// Keeps the settings in memory and mirrors them to a file: Load fills the record, Get copies it
// out, and Update changes it and then saves. mu_ guards the record and saveMu_ the writing;
// neither is held while the other is taken, so readers do not wait for the disk.
Result<std::unique_ptr<SettingsStore>> SettingsStore::Load(std::string path) {
  std::unique_ptr<SettingsStore> st(new SettingsStore(std::move(path)));
  auto data = platform::ReadFile(st->path_);
  if (!data) {
    // Only a missing file leads to writing the defaults; after another read error the existing
    // file is left alone.
    if (!platform::IsNotExist(data.error())) return std::unexpected(data.error());
    if (auto s = st->Save(); !s) return std::unexpected(s.error());
    return st;
  }
  if (auto s = model::FromJSON(*data, st->s_); !s) {
    auto bak = platform::ReadFile(st->path_ + ".bak");
    if (!bak) return std::unexpected(s.error());
    model::Settings fromBak;
    if (!model::FromJSON(*bak, fromBak)) return std::unexpected(s.error());
    st->s_ = fromBak;
  }
  return st;
}

model::Settings SettingsStore::Get() const {
  std::shared_lock lk(mu_);
  return s_;
}

std::pair<model::Settings, Status> SettingsStore::Update(const std::function<void(model::Settings&)>& fn) {
  model::Settings after;
  {
    std::unique_lock lk(mu_);
    fn(s_);
    after = s_;
  }
  // Save locks mu_ itself, so the block above must have released it first, or this thread would
  // block on itself.
  return {after, Save()};
}

Status SettingsStore::Save() const {
  std::string text;
  {
    std::shared_lock lk(mu_);
    text = model::Indent(model::ToJSON(s_));
  }
  std::lock_guard lk(saveMu_);
  return store::WriteAtomic(path_, text + "\n", 0640);
}

}  // namespace olvenk::core
