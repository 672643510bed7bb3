// Reading a record file and its backup when a collection loads, and the warning for a value that did not load.
#include "platform/files.h"
#include "store/collection.h"

namespace olvenk::store {

Result<platform::MappedFile> ReadRecordFile(const std::string& path, std::string* used) {
  *used = path;
  auto main = platform::MappedFile::Open(path);
  if (main) return main;
  if (!platform::IsNotExist(main.error())) return std::unexpected(main.error());
  auto bak = platform::MappedFile::Open(path + ".bak");
  if (bak) {
    *used = path + ".bak";
    return bak;
  }
  return platform::MappedFile();
}

Result<std::string> ReadRecordBackup(const std::string& name, const std::string& path) {
  auto bak = platform::ReadFile(path + ".bak");
  if (!bak) return Failf("collection {} is corrupt and no valid backup exists", name);
  return bak;
}

std::string StoredValueText(const std::string& file, std::size_t index, const std::string& id,
                            const model::FieldProblem& problem) {
  const std::string record = id.empty() ? fmt::format("#{}", index + 1) : id;
  return fmt::format(fmt::runtime(msg::kStoredValue), file, record, problem.message);
}

}  // namespace olvenk::store
