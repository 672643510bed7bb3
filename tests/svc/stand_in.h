// Stand-ins for the host's service tools (systemctl, ufw, firewall-cmd), alone on a PATH of their
// own, with the unit states they keep in a folder; shared by the svc and cmd tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace olvenk::testing {

class ServiceStandIn {
 public:
  // tools: which stand-ins are on the PATH (systemctl always makes sense; leaving out ufw and
  // firewall-cmd means "no firewall tool installed").
  explicit ServiceStandIn(const std::vector<std::string>& tools = {"systemctl"}) {
    namespace fs = std::filesystem;
    // root/run/systemd/system says systemd is running, as on a host booted with it.
    for (auto d :
         {"bin", "state", "root/etc/systemd/system", "root/etc/ufw/applications.d", "root/run/systemd/system"}) {
      fs::create_directories(dir_ / d);
    }
    for (const auto& t : tools) fs::create_symlink(fs::absolute(TestData("svc/bin/" + t)), dir_ / ("bin/" + t));
    WriteText(dir_ / "state/calls", "");
  }

  std::string bin() const { return dir_ / "bin"; }
  std::string state() const { return dir_ / "state"; }
  // A folder standing in for "/", with the unit and firewall profile folders below it.
  std::string root() const { return dir_ / "root"; }
  std::string units() const { return dir_ / "root/etc/systemd/system"; }
  std::string profiles() const { return dir_ / "root/etc/ufw/applications.d"; }
  // Makes the host one where systemd is not running (a container, WSL, a chroot).
  void WithoutSystemd() const { std::filesystem::remove(dir_ / "root/run/systemd/system"); }

  // The variables a program needs to find the stand-ins instead of the real tools.
  std::map<std::string, std::string> Env() const {
    return {{"PATH", bin()}, {"STANDIN_STATE", state()}, {"STANDIN_UNITS", units()}};
  }

  // The unit's state as systemd would show it ("active", "inactive", "failed", ...).
  void SetState(const std::string& unit, const std::string& s) const { WriteText(state() + "/" + unit + ".state", s); }
  std::string State(const std::string& unit) const { return ReadText(state() + "/" + unit + ".state"); }
  // A unit file, so the stand-in knows the unit.
  void AddUnit(const std::string& unit) const { WriteText(units() + "/" + unit, "[Unit]\n"); }
  // A knob file of the stand-ins (see tests/data/svc/bin/systemctl).
  void Knob(const std::string& name, const std::string& content = "") const {
    WriteText(state() + "/" + name, content);
  }

  // Every call so far, one "tool arguments" line each.
  std::vector<std::string> Calls() const {
    std::vector<std::string> out;
    std::string text = ReadText(state() + "/calls"), line;
    for (char c : text) {
      if (c == '\n') {
        out.push_back(line);
        line.clear();
      } else {
        line.push_back(c);
      }
    }
    return out;
  }
  void ClearCalls() const { WriteText(state() + "/calls", ""); }

 private:
  TempDir dir_;
};

// Sets environment variables for the life of the object, then puts the old values back.
class ScopedEnv {
 public:
  explicit ScopedEnv(const std::map<std::string, std::string>& vars) {
    for (const auto& [k, v] : vars) {
      const char* old = std::getenv(k.c_str());
      saved_.emplace_back(k, old ? std::optional<std::string>(old) : std::nullopt);
      ::setenv(k.c_str(), v.c_str(), 1);
    }
  }
  ~ScopedEnv() {
    for (const auto& [k, v] : saved_) {
      if (v) {
        ::setenv(k.c_str(), v->c_str(), 1);
      } else {
        ::unsetenv(k.c_str());
      }
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace olvenk::testing
