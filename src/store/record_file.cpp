// Reading a record file and its backup when a collection loads.
#include "platform/files.h"
#include "store/collection.h"

namespace olvenk::store {

Result<platform::MappedFile> ReadRecordFile(const std::string& path) {
  auto main = platform::MappedFile::Open(path);
  if (main) return main;
  if (!platform::IsNotExist(main.error())) return std::unexpected(main.error());
  auto bak = platform::MappedFile::Open(path + ".bak");
  if (bak) return bak;
  return platform::MappedFile();
}

Result<std::string> ReadRecordBackup(const std::string& name, const std::string& path) {
  auto bak = platform::ReadFile(path + ".bak");
  if (!bak) return Failf("collection {} is corrupt and no valid backup exists", name);
  return bak;
}

}  // namespace olvenk::store
