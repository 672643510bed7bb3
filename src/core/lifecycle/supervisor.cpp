// The supervising flows, hints and the subsystem table.
#include "core/lifecycle/supervisor.h"

#include <cerrno>
#include <thread>

#include "base/strings.h"
#include "core/lifecycle/events.h"
#include "core/lifecycle/messages.h"
#include "platform/clock.h"

namespace olvenk::core {

// Runs each supervised service in its own detached thread and keeps one status record per service
// key, which outside services also report into. ensureSubsystem creates the record and starts
// supervise, which runs the service, records a failure with a hint from hintFor, waits and runs it
// again until its stop source is requested. The table is guarded by subMu_ and each record by its
// own mutex. Where both are held, subMu_ is taken first, and new code must keep that order.
std::string hintFor(const Error* err, const std::string& key) {
  if (!err || err->Message().empty()) return "";
  const std::string text = ToLower(err->Message());
  // The message text is matched as well as the error number, because an error may carry only text.
  // The second phrase is how Windows words a port that is already bound.
  bool inUse = err->SysErrno() == EADDRINUSE || Contains(text, "address already in use") ||
               Contains(text, ToLower("Only one usage of each socket address"));
  bool denied = !inUse && (err->SysErrno() == EACCES || err->SysErrno() == EPERM ||
                           Contains(text, "permission denied") || Contains(text, "access permissions"));
  if (inUse) {
    if (key == "dhcp") return msg::kHintDHCPInUse;
    if (key == "http" || key == "https") return msg::kHintHTTPInUse;
    if (key == "tftp") return msg::kHintTFTPInUse;
    if (key == "proxydhcp") return msg::kHintProxyInUse;
    return "";
  }
  if (denied) return msg::kHintPermission;
  return "";
}

// StopAll only signals. A detached flow still uses this object until it calls Done, so the owner
// of flows_ has to wait for them before the members go away.
Supervisor::~Supervisor() { StopAll(); }

void Supervisor::set(Subsystem& s, const std::string& state, const std::string& error, const std::string& hint) {
  std::lock_guard lk(s.mu);
  // Since moves only when the state changes, so a service that reports "running" again keeps the
  // time it first came up.
  if (state != s.info.State) s.info.Since = clock_.Now();
  s.info.State = state;
  s.info.Error = error;
  s.info.Hint = hint;
}

void Supervisor::stop(Subsystem& s) {
  std::lock_guard lk(s.mu);
  // request_stop runs registered stop callbacks on this thread while s.mu is held, so a callback
  // must not take that mutex. Clearing cancel is what lets ensureSubsystem start the service
  // again.
  if (s.cancel) {
    s.cancel->request_stop();
    s.cancel.reset();
  }
  s.info.State = "stopped";
  s.info.Since = clock_.Now();
}

void Supervisor::ensureSubsystem(const std::string& key, const std::string& name, RunFunction run) {
  std::lock_guard lk(subMu_);
  auto& slot = subsystems_[key];
  if (!slot) {
    slot = std::make_shared<Subsystem>();
    slot->info.Key = key;
    slot->info.Name = name;
  }
  auto src = std::make_shared<std::stop_source>();
  {
    std::lock_guard slk(slot->mu);
    // A set cancel means a flow already owns this record. The run function passed in is then
    // dropped and the old one stays.
    if (slot->cancel) return;
    slot->cancel = src;
    slot->run = std::move(run);
    slot->info.Name = name;
  }
  // Counted before the thread exists, so a waiter cannot see zero while a flow is about to start.
  flows_.Add();
  std::thread([this, s = slot, src] {
    // The service also stops when the application stops.
    std::stop_callback link(appStop_, [src] { src->request_stop(); });
    supervise(s, src->get_token());
    flows_.Done();
  }).detach();
}

void Supervisor::supervise(const std::shared_ptr<Subsystem>& s, std::stop_token stop) {
  auto delay = timing_.firstDelay;
  RunFunction run;
  std::string key, name;
  {
    std::lock_guard lk(s->mu);
    run = s->run;
    key = s->info.Key;
    name = s->info.Name;
  }
  while (!stop.stop_requested()) {
    set(*s, "running", "", "");
    hub_.Publish(model::EventKind::kHealth, key);
    auto started = std::chrono::steady_clock::now();
    Status st;
    try {
      st = run(stop);
    } catch (const std::exception& e) {
      st = Fail(fmt::format("internal error: {}", e.what()));
    }
    // Checked before the result is looked at, so a requested stop is not recorded as a failure
    // over the "stopped" state.
    if (stop.stop_requested()) return;
    Error failure = st ? Error("stopped unexpectedly") : st.error();
    {
      std::lock_guard lk(s->mu);
      ++s->info.Restarts;
    }
    set(*s, "failed", failure.Message(), hintFor(&failure, key));
    // A run longer than longRun starts the delays over. Otherwise the waits are 2, 4, 8, 16, 32
    // and 64 seconds and then stay at 64, because 32 is still below the 60-second bound and 64 is
    // not.
    auto wait = std::chrono::steady_clock::now() - started > timing_.longRun ? timing_.firstDelay : delay;
    log_.Warn("{} failed: {} (retrying in {})", name, failure.Message(), FormatDuration(wait));
    hub_.Publish(model::EventKind::kHealth, key);
    if (!SleepFor(stop, wait)) return;
    delay = wait < timing_.doubleBelow ? wait * 2 : wait;
  }
}

void Supervisor::stopSubsystem(const std::string& key) {
  std::shared_ptr<Subsystem> s;
  {
    std::lock_guard lk(subMu_);
    auto it = subsystems_.find(key);
    if (it == subsystems_.end()) return;
    s = it->second;
  }
  stop(*s);
  hub_.Publish(model::EventKind::kHealth, key);
}

bool Supervisor::RestartSubsystem(const std::string& key) {
  std::shared_ptr<Subsystem> s;
  {
    std::lock_guard lk(subMu_);
    auto it = subsystems_.find(key);
    if (it == subsystems_.end()) return false;
    s = it->second;
  }
  std::string name;
  RunFunction run;
  {
    std::lock_guard lk(s->mu);
    if (!s->run) return false;
    name = s->info.Name;
    run = s->run;
  }
  stop(*s);
  hub_.Publish(model::EventKind::kHealth, key);
  // stop only signals the old flow, so the pause gives it time to return before a new one starts.
  std::this_thread::sleep_for(timing_.restartPause);
  ensureSubsystem(key, name, std::move(run));
  return true;
}

bool Supervisor::RegisterExternal(const std::string& key, const std::string& name, const std::string& state,
                                  const std::string& errorText, int sysErrno) {
  std::shared_ptr<Subsystem> s;
  bool first = false;
  {
    std::lock_guard lk(subMu_);
    auto& slot = subsystems_[key];
    if (!slot) {
      slot = std::make_shared<Subsystem>();
      slot->info.Key = key;
      slot->info.Name = name;
      first = true;
    }
    s = slot;
  }
  Error err(errorText, sysErrno);
  set(*s, state, errorText, hintFor(&err, key));
  hub_.Publish(model::EventKind::kHealth, key);
  return first;
}

std::vector<SubsystemInfo> Supervisor::Subsystems() {
  std::vector<SubsystemInfo> out;
  std::lock_guard lk(subMu_);
  // Only these keys are returned. A service registered under another key stays out of the result
  // until it is added here.
  for (const char* key : {"http", "https", "dhcp", "proxydhcp", "tftp"}) {
    auto it = subsystems_.find(key);
    if (it == subsystems_.end()) continue;
    std::lock_guard slk(it->second->mu);
    out.push_back(it->second->info);
  }
  return out;
}

void Supervisor::StopAll() {
  std::lock_guard lk(subMu_);
  for (auto& [key, s] : subsystems_) {
    std::lock_guard slk(s->mu);
    if (s->cancel) {
      s->cancel->request_stop();
      s->cancel.reset();
      s->info.State = "stopped";
      s->info.Since = clock_.Now();
    }
  }
}

}  // namespace olvenk::core
