// Reading a record file and its backup when a collection loads.
#include "platform/files.h"
#include "store/collection.h"

namespace olvenk::store {

Result<std::string> ReadRecordFile(const std::string& path) {
  auto main = platform::ReadFile(path);
  if (main) return main;
  if (!platform::IsNotExist(main.error())) return std::unexpected(main.error());
  auto bak = platform::ReadFile(path + ".bak");
  if (bak) return bak;
  return std::string();
}

Result<std::string> ReadRecordBackup(const std::string& name, const std::string& path) {
  auto bak = platform::ReadFile(path + ".bak");
  if (!bak) return Failf("collection {} is corrupt and no valid backup exists", name);
  return bak;
}

}  // namespace olvenk::store
