// The Linux host: root is the administrator, /proc/self/exe is the program, and the folders of
// the file-system hierarchy and the users' homes are shared.
#include "svc/host.h"

#include <array>
#include <filesystem>
#include <pwd.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "svc/detail/run_tool.h"

namespace olvenk::svc {

namespace fs = std::filesystem;

bool isAdmin() { return ::geteuid() == 0; }

std::string DefaultBinary() { return "/usr/local/bin/olvenk"; }

Result<std::string> SelfPath() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return Fail(detail::FileError("read /proc/self/exe", ec));
  return p.string();
}

bool SamePath(const std::string& a, const std::string& b) {
  std::error_code ec1, ec2;
  auto ca = fs::weakly_canonical(a, ec1);
  auto cb = fs::weakly_canonical(b, ec2);
  if (ec1 || ec2) return fs::path(a).lexically_normal() == fs::path(b).lexically_normal();
  return ca == cb;
}

bool SharedFolder(const std::string& path) {
  static constexpr std::array<std::string_view, 24> kSystem = {
      "/",      "/bin", "/boot", "/dev",  "/etc",     "/home",    "/lib",       "/lib64",
      "/media", "/mnt", "/opt",  "/proc", "/root",    "/run",     "/sbin",      "/srv",
      "/sys",   "/tmp", "/usr",  "/var",  "/var/lib", "/var/tmp", "/usr/local", "/usr/share"};
  std::error_code ec;
  fs::path p = fs::weakly_canonical(path, ec);
  if (ec) p = fs::path(path).lexically_normal();
  std::string s = p.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  for (auto sys : kSystem) {
    if (s == sys) return true;
  }
  // A folder anyone may create files in (like /tmp) is shared by design.
  struct stat st;
  if (::stat(s.c_str(), &st) == 0 && (st.st_mode & S_ISVTX)) return true;
  // Any account's home folder.
  setpwent();
  bool home = false;
  while (passwd* pw = getpwent()) {
    if (pw->pw_dir && s == fs::path(pw->pw_dir).lexically_normal().string()) {
      home = true;
      break;
    }
  }
  endpwent();
  return home;
}

}  // namespace olvenk::svc
