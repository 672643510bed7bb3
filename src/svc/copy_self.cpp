// copySelf with std::filesystem, the same on every host.
#include "svc/copy_self.h"

#include <filesystem>

#include "svc/detail/run_tool.h"
#include "svc/host.h"

namespace olvenk::svc {

namespace fs = std::filesystem;
using detail::FileError;
using detail::PathFromUTF8;
using detail::UTF8FromPath;

// Prepares the complete new program beside the target and swaps it in by renaming, so the target
// path never shows a half-copied file. The comparison with the running program comes before the
// first change on disk. Each step stops at its first error, leaving what the earlier steps did.
Status copySelf(const std::string& targetPath) {
  auto self = SelfPath();
  if (!self) return std::unexpected(self.error());
  std::error_code ec;
  fs::path target = fs::absolute(PathFromUTF8(targetPath), ec);
  if (ec) return Fail(FileError("resolve " + targetPath, ec));
  target = target.lexically_normal();
  const std::string targetText = UTF8FromPath(target);
  if (SamePath(*self, targetText)) return {};

  if (target.has_parent_path()) {
    fs::create_directories(target.parent_path(), ec);
    if (ec) return Fail(FileError("create " + UTF8FromPath(target.parent_path()), ec));
  }
  // Both names lie in the target's own folder, which keeps the renames below within one folder.
  const std::string freshText = targetText + ".new";
  const std::string oldText = targetText + ".old";
  const fs::path fresh = PathFromUTF8(freshText);
  const fs::path old = PathFromUTF8(oldText);
  // Overwriting lets a copy left by an interrupted run be replaced.
  fs::copy_file(PathFromUTF8(*self), fresh, fs::copy_options::overwrite_existing, ec);
  if (ec) return Fail(FileError("copy " + *self + " to " + freshText, ec));
  fs::permissions(fresh,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec,
                  fs::perm_options::replace, ec);
  if (ec) return Fail(FileError("chmod " + freshText, ec));

  // symlink_status looks at the link itself, so even a dangling link is moved aside.
  if (fs::exists(fs::symlink_status(target, ec))) {
    fs::remove(old, ec);
    if (ec) return Fail(FileError("remove " + oldText, ec));
    fs::rename(target, old, ec);
    if (ec) return Fail(FileError("rename " + targetText + " to " + oldText, ec));
  }
  fs::rename(fresh, target, ec);
  if (ec) return Fail(FileError("rename " + freshText + " to " + targetText, ec));
  return {};
}

}  // namespace olvenk::svc
