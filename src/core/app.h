// App: the running server's state (records, settings, secrets, content, events, background
// work) and its lifecycle: Open, Start, Stop.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/sync.h"
#include "base/time.h"
#include "config/bootstrap.h"
#include "content/store.h"
#include "core/boot/boot_config.h"
#include "core/boot/boot_sessions.h"
#include "core/lifecycle/events.h"
#include "core/system/health.h"
#include "core/lifecycle/outbound.h"
#include "core/lifecycle/jobs.h"
#include "core/lifecycle/scheduler.h"
#include "core/lifecycle/supervisor.h"
#include "core/lifecycle/ring.h"
#include "core/boot/secure_boot.h"
#include "core/system/settings_store.h"
#include "log/logger.h"
#include "model/app.h"
#include "model/build.h"
#include "model/client.h"
#include "model/deployment.h"
#include "model/device.h"
#include "model/driver.h"
#include "model/image.h"
#include "model/prestage.h"
#include "model/system.h"
#include "platform/clock.h"
#include "platform/disk.h"
#include "secret/box.h"
#include "store/collection.h"
#include "store/db.h"

namespace olvenk::dhcp {
class DHCPServer;
}

namespace olvenk::core {

struct DriverPackState;

template <class T>
using CollectionPtr = std::unique_ptr<store::Collection<T>>;

// How the application reaches the service manager (installed by the program's entry).
struct ServiceControl {
  std::function<Result<std::string>(const std::string&)> status;  // "running", "stopped", ... or an error
  std::function<Status(const std::string&)> start;
};

// Where the network boot services listen (tests move them off the privileged ports).
struct BootPorts {
  int dhcp = 67;
  int proxy = 4011;
  std::string tftp = ":69";
  // The DHCP client port, read beside the DHCP listener for other servers' replies; 0: not read.
  int watch = 68;
};

struct OpenOptions {
  // The clock every timestamp comes from; the system clock when null.
  const platform::Clock* clock = nullptr;
  // Also write the server log to standard error.
  bool logToStderr = true;
  // The scheduler's tick (shortened by tests).
  std::chrono::milliseconds schedulerTick{60000};
  // The boot loaders the program carries (installed into the boot folder at start).
  std::vector<CarriedFile> carriedFiles;
  // The Windows agent programs the program carries ("olvenk-agent.exe", "olvenk-firstboot.exe").
  std::vector<CarriedFile> agentFiles;
  // Modification time of the carried agent programs (seconds since 1970; 0 unknown).
  std::int64_t agentsModified = 0;
  // The service manager (status word or error, start), when the program has one.
  ServiceControl services;
  BootPorts bootPorts;
  // The outside hosts contacted (defaults: the public ones).
  Outbound outbound;
  // Free space of a folder's volume (the platform's query when not set; tests replace it).
  std::function<Result<platform::DiskSpace>(const std::string&)> diskSpace;
};

class App {
 public:
  // Opens the installation: folders, log, secret key, record store, settings, collections,
  // and marks work cut off by the previous stop as failed.
  static Result<std::unique_ptr<App>> Open(const config::Bootstrap& boot, const OpenOptions& opts = {});
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Starts the background work. Called once after Open.
  void Start();
  // Cancels the context, stops subsystems, waits at most 10 s for background flows, then
  // flushes and closes the record store. Fails when the last flush failed: changes held in
  // memory were not written. Idempotent (later calls succeed).
  Status Stop();

  std::stop_token Context() const { return stop_.get_token(); }
  std::chrono::nanoseconds Uptime() const { return Now().Sub(started_); }
  Time Now() const { return clock_->Now(); }
  const platform::Clock& Clock() const { return *clock_; }
  std::vector<std::string> RecentBoots() const { return recentBoots_.List(); }
  void AddRecentBoot(std::string line) { recentBoots_.Add(std::move(line)); }

  model::Settings Settings() const { return settings_->Get(); }
  // Runs fn on the settings, saves them, then re-applies the boot configuration and
  // publishes "settings". On a failed save the change stays in memory and the error returns.
  std::pair<model::Settings, Status> UpdateSettings(const std::function<void(model::Settings&)>& fn);

  const std::vector<CarriedFile>& CarriedFiles() const { return carried_; }
  BootSessions& BootSessionTable() { return bootSessions_; }
  // What DHCP and TFTP saw of machines on the Secure Boot path.
  SecureBootEvidence& SecureBoot() { return secureBoot_; }
  // A carried agent program, if this build has it.
  const CarriedFile* Agent(const std::string& name) const;
  bool HasAgent(const std::string& name) const { return Agent(name) != nullptr; }
  std::int64_t AgentsModified() const { return agentsModified_; }
  const core::ServiceControl& ServiceManager() const { return services_; }
  Result<platform::DiskSpace> DiskSpace(const std::string& dir) const;
  HealthState& HealthData() { return health_; }
  const Outbound& OutboundHosts() const { return outbound_; }
  // The loaded vendor catalogs and the driver packs' own state.
  DriverPackState& DriverPackData() { return *driverPacks_; }
  const core::BootPorts& BootPorts() const { return bootPorts_; }
  std::shared_ptr<dhcp::DHCPServer> Responder() const { return responder_; }
  void SetResponder(std::shared_ptr<dhcp::DHCPServer> r) { responder_ = std::move(r); }
  // Called in the background with the hardware of every check-in (the automatic driver fetch).
  using AutoFetch = std::function<void(const model::Hardware&)>;
  void SetAutoFetchHook(AutoFetch fn) { autoFetch_ = std::move(fn); }
  AutoFetch AutoFetchHook() const { return autoFetch_; }

  // Counts a background flow that Stop waits for.
  WaitGroup& Flows() { return wg_; }

  // Jobs (see core/jobs.h).
  model::Job Enqueue(const std::string& type, const std::string& title, const std::string& ref) {
    return jobs_->Enqueue(type, title, ref);
  }
  void JobProgress(const std::string& id, int percent, const std::string& message) {
    jobs_->JobProgress(id, percent, message);
  }
  std::vector<model::Job> RecentJobs(std::size_t n) { return jobs_->RecentJobs(n); }
  JobRunner& JobsRunner() { return *jobs_; }
  Scheduler& Schedule() { return *scheduler_; }

  // Network services (see core/supervisor.h).
  Supervisor& Services() { return *supervisor_; }
  std::vector<SubsystemInfo> Subsystems() { return supervisor_->Subsystems(); }
  bool RestartSubsystem(const std::string& key) { return supervisor_->RestartSubsystem(key); }
  // A listener that runs outside the supervisor (the web servers) reports its state. Its first
  // report runs the health checks again, so their list shows it without waiting for the next pass.
  void RegisterExternal(const std::string& key, const std::string& name, const std::string& state,
                        const std::string& errorText, int sysErrno = 0);

  config::Bootstrap Boot;
  log::Logger Log;
  std::string LogFile;
  content::Store Content;
  secret::Box Secrets;
  std::unique_ptr<Hub> Events;
  std::unique_ptr<store::DB> DB;

  CollectionPtr<model::Client> Clients;
  CollectionPtr<model::Build> Builds;
  CollectionPtr<model::App> Apps;
  CollectionPtr<model::Image> Images;
  CollectionPtr<model::ISO> ISOs;
  CollectionPtr<model::DriverPack> Drivers;
  CollectionPtr<model::Device> Devices;
  CollectionPtr<model::Deployment> Deployments;
  CollectionPtr<model::Prestage> Prestages;
  CollectionPtr<model::Batch> Batches;
  CollectionPtr<model::Job> Jobs;
  CollectionPtr<model::Incident> Incidents;
  CollectionPtr<model::AuditEntry> Audit;

 private:
  App() = default;
  // Sends the store's warnings and flush failures to the log and the health checks.
  void watchFlushes();
  Status openCollections();
  void recoverInterrupted();
  void registerJobBodies();
  // The health checks without repairs, in a background flow.
  void checkHealthSoon();

  const platform::Clock* clock_ = nullptr;
  std::unique_ptr<SettingsStore> settings_;
  std::unique_ptr<Supervisor> supervisor_;
  std::unique_ptr<JobRunner> jobs_;
  std::unique_ptr<Scheduler> scheduler_;
  Ring recentBoots_{200};
  Time started_;
  std::stop_source stop_;
  WaitGroup wg_;
  std::chrono::milliseconds schedulerTick_{60000};
  std::vector<CarriedFile> carried_;
  BootSessions bootSessions_;
  SecureBootEvidence secureBoot_;
  std::vector<CarriedFile> agents_;
  std::int64_t agentsModified_ = 0;
  core::ServiceControl services_;
  std::function<Result<platform::DiskSpace>(const std::string&)> diskSpace_;
  HealthState health_;
  Outbound outbound_;
  std::unique_ptr<DriverPackState> driverPacks_;
  core::BootPorts bootPorts_;
  std::shared_ptr<dhcp::DHCPServer> responder_;
  AutoFetch autoFetch_;
  std::atomic<bool> startedFlag_{false};
  std::atomic<bool> stopped_{false};
};

// If path is larger than limit bytes, replaces path + ".1" with it (errors ignored).
void RotateIfLarge(const std::string& path, std::uint64_t limit);

}  // namespace olvenk::core
