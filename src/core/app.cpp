// Opening, starting and stopping the application.
#include "core/app.h"

#include <filesystem>
#include <thread>

#include "base/version.h"
#include "core/boot/agent_boot_wim.h"
#include "core/library/app_updates.h"
#include "core/system/backup.h"
#include "core/boot/device_housekeeping.h"
#include "core/drivers/driver_packs.h"
#include "core/images/images.h"
#include "core/lifecycle/limits.h"
#include "core/lifecycle/messages.h"
#include "core/boot/wimboot.h"
#include "model/json.h"

namespace olvenk::core {
namespace fs = std::filesystem;

// Builds the application from its bootstrap settings, runs its background work and shuts it down.
// Open creates the parts in the order they depend on each other, returns the first error of a
// required one, and marks work left over from the previous run as failed. Start then launches the
// job workers and the scheduler; Stop cancels, waits for background flows and saves the records.
// The started and stopped flags decide whether events may launch a health check, and the wait
// group counts those checks so that Stop can wait for them.
void RotateIfLarge(const std::string& path, std::uint64_t limit) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  // A missing file sets ec, so a first start rotates nothing; a file of exactly limit bytes stays
  // too.
  if (ec || size <= limit) return;
  // One older log is kept, and the previous ".1" is lost.
  fs::remove(path + ".1", ec);
  fs::rename(path, path + ".1", ec);
}

Result<std::unique_ptr<App>> App::Open(const config::Bootstrap& boot, const OpenOptions& opts) {
  // Each early return below destroys a half-built App, whose destructor calls Stop; that is why
  // Stop tests supervisor_ and DB for null.
  std::unique_ptr<App> a(new App());
  a->Boot = boot;
  a->clock_ = opts.clock ? opts.clock : &platform::DefaultClock();

  if (auto st = boot.EnsureDirs(); !st) return std::unexpected(st.error());

  a->LogFile = boot.DataDir + "/logs/olvenk.log";
  // Rotation comes before the logger opens the file, so the rename does not move a log that is
  // being written.
  RotateIfLarge(a->LogFile, kLogRotateAtOpen);
  auto logger = log::Logger::Open("olvenk", a->LogFile, opts.logToStderr);
  if (!logger) return Wrapf(logger.error(), "open log");
  a->Log = *logger;

  auto box = secret::Box::LoadOrCreate(boot.DataDir + "/secret.key");
  if (!box) return Wrapf(box.error(), "secret key");
  a->Secrets = *box;

  auto db = store::DB::Open(boot.DataDir + "/db");
  if (!db) return std::unexpected(db.error());
  a->DB = std::move(*db);
  // The observers are set before the collections open. They capture the bare App pointer, which
  // holds because App lives on the heap and cannot be copied.
  a->watchFlushes();

  a->Content = content::Store(boot.ContentDir);
  a->Events = std::make_unique<Hub>(*a->clock_);
  // The supervisor is handed the log, the event hub and the clock, so all three must be set by
  // now.
  a->supervisor_ = std::make_unique<Supervisor>(a->stop_.get_token(), a->wg_, a->Log, *a->Events, *a->clock_);
  a->jobs_ = std::make_unique<JobRunner>(*a);
  a->scheduler_ = std::make_unique<Scheduler>(*a);
  a->schedulerTick_ = opts.schedulerTick;
  a->carried_ = opts.carriedFiles;
  a->agents_ = opts.agentFiles;
  a->agentsModified_ = opts.agentsModified;
  a->services_ = opts.services;
  a->diskSpace_ = opts.diskSpace;
  a->outbound_ = opts.outbound;
  a->bootPorts_ = opts.bootPorts;
  a->driverPacks_ = std::make_unique<DriverPackState>();
  // Needs jobs_ and scheduler_, as it registers callbacks on both.
  a->registerJobBodies();
  a->started_ = a->Now();

  auto settings = SettingsStore::Load(boot.DataDir + "/db/settings.json");
  if (!settings) return Wrapf(settings.error(), "settings");
  a->settings_ = std::move(*settings);

  // Must come before recoverInterrupted, which searches Jobs and Images and would otherwise use
  // null pointers.
  if (auto st = a->openCollections(); !st) return std::unexpected(st.error());
  a->recoverInterrupted();
  // Every job body, housekeeping pass and hook is registered here, so the program and the tests
  // that open the application get the same one.
  RegisterDriverPacks(*a);  // step 10: the cached vendor catalogs
  RegisterAppLibrary(*a);
  return a;
}

void App::watchFlushes() {
  DB->OnWarning([this](const std::string& text) { Log.Warn("{}", text); });
  // Logged once when flushes start failing and once when they succeed again; the health checks
  // run at once so the failure (and the recovery) is an incident without waiting for the scheduler.
  DB->OnFlushState([this](const Status& st) {
    // A Status is true on success, so this branch is the recovery.
    if (st) {
      Log.Info("{}", msg::kRecordsSavedAgain);
    } else {
      Log.Error(fmt::runtime(msg::kRecordsNotSaved), st.error());
    }
    // Before Start the collections may not be open yet. Stop sets stopped_ before its own flush,
    // so a failure there is logged but starts no new check.
    if (startedFlag_ && !stopped_) checkHealthSoon();
  });
}

Status App::openCollections() {
  // The system's own history (jobs, incidents, the audit trail) is held in memory while records
  // cannot be saved, so that the failure itself can be recorded; every other change is refused.
  // Each table in turn; once one fails, the rest are left closed and its error returned.
  Status st;
  auto open = [&]<class T>(CollectionPtr<T>& into, const char* name) {
    if (!st) return;
    const bool history =
        std::string_view(name) == "jobs" || std::string_view(name) == "incidents" || std::string_view(name) == "audit";
    auto c = store::Collection<T>::New(*DB, name, history ? store::WhileUnsaved::kHold : store::WhileUnsaved::kRefuse);
    if (!c) {
      st = std::unexpected(c.error());
      return;
    }
    into = std::move(*c);
  };
  open(Clients, "clients");
  open(Builds, "builds");
  open(Apps, "apps");
  open(Images, "images");
  open(ISOs, "isos");
  open(Drivers, "drivers");
  open(Devices, "devices");
  open(Deployments, "deployments");
  open(Prestages, "prestages");
  open(Batches, "batches");
  open(Jobs, "jobs");
  open(Incidents, "incidents");
  open(Audit, "audit");
  return st;
}

// Runs inside Open, before Start launches any worker, so a job found running or queued, or an
// image found importing, can only come from an earlier run.
void App::recoverInterrupted() {
  Time now = Now();
  for (const auto& j : Jobs->Find([](const model::Job& j) {
         return j.Status == model::JobStatus::kRunning || j.Status == model::JobStatus::kQueued;
       })) {
    IgnoreError(Jobs->Update(j.ID,
                             [&](model::Job& x) -> Status {
                               x.Status = model::JobStatus::kFailed;
                               x.Message = msg::kJobInterrupted;
                               x.Finished = now;
                               return {};
                             }),
                "while records cannot be saved the job stays as it was; the next start marks it again");
  }
  for (const auto& im :
       Images->Find([](const model::Image& i) { return i.Status == model::ImageStatus::kImporting; })) {
    IgnoreError(Images->Update(im.ID,
                               [&](model::Image& x) -> Status {
                                 x.Status = model::ImageStatus::kError;
                                 x.Error = msg::kImportInterrupted;
                                 return {};
                               }),
                "while records cannot be saved the image stays as it was; the next start marks it again");
  }
}

// After an explicit Stop this does nothing more, since the second call returns at once.
App::~App() { IgnoreError(Stop(), "the last flush's outcome reaches the flush-state observers"); }

void App::Start() {
  if (startedFlag_) return;
  startedFlag_ = true;
  ensureBootFiles(*this);
  CreateResponder(*this);
  applyBootConfig(*this);
  // The job bodies were registered in Open, so the workers find them from the first job on.
  jobs_->StartWorkers(2);
  scheduler_->Start(schedulerTick_);
  // Queued only when backups are enabled and none exists yet, so a new installation does not wait
  // for the schedule to get its first one.
  if (Settings().Backup.Enabled && Backups(*this).empty()) Enqueue("backup", "First backup", "");
  Log.Info("OLVENK {} started (data {}, content {})", kVersion, Boot.DataDir, Boot.ContentDir);
}

// The pointer leads into agents_, which is filled once in Open, so it stays valid as long as the
// App; null means no agent has that name.
const CarriedFile* App::Agent(const std::string& name) const {
  for (const auto& f : agents_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

Result<platform::DiskSpace> App::DiskSpace(const std::string& dir) const {
  return diskSpace_ ? diskSpace_(dir) : platform::DiskFree(dir);
}

void App::checkHealthSoon() {
  // Counted before the thread exists: if the thread did it itself, Stop could find the count at
  // zero and close the records while the check was about to start. The thread is detached, so this
  // count is the only way to wait for it.
  Flows().Add();
  std::thread([this] {
    RunHealthChecks(*this, false);
    Flows().Done();
  }).detach();
}

void App::RegisterExternal(const std::string& key, const std::string& name, const std::string& state,
                           const std::string& errorText, int sysErrno) {
  // The supervisor is told in every case; the flags only hold back the health check before Start
  // and after Stop.
  if (supervisor_->RegisterExternal(key, name, state, errorText, sysErrno) && startedFlag_ && !stopped_) {
    checkHealthSoon();
  }
}

void App::registerJobBodies() {
  // Health checks without repairs after every job, and with repairs from the scheduler.
  jobs_->OnJobDone([this] { checkHealthSoon(); });
  scheduler_->SetHealthCheck([this] { RunHealthChecks(*this, true); });
  scheduler_->AddHousekeeping([this] { PruneDevices(*this, true); });
  jobs_->Register("iso-import", [this](JobRun& r) { return importWindowsImage(*this, r.id, r.ref); });
  jobs_->Register("iso-scan", [this](JobRun&) { return ScanISOFolder(*this); });
  jobs_->Register("agent-boot-wim", [this](JobRun& r) { return AgentBootWimJob(*this, r.ref, r.stop); });
  jobs_->Register("wimboot", [this](JobRun& r) { return downloadWimboot(*this, r.id); });
  // Backup returns the new backup's name, but a job body reports only a Status, so the name is
  // dropped here.
  jobs_->Register("backup", [this](JobRun&) -> Status {
    auto name = Backup(*this);
    if (!name) return std::unexpected(name.error());
    return {};
  });
}

Status App::Stop() {
  if (stopped_) return {};
  // Set before anything is shut down, so that callbacks arriving during the shutdown start no new
  // health checks.
  stopped_ = true;
  // Cancelling comes before the wait, so flows that watch the token can end within the time
  // allowed.
  stop_.request_stop();
  if (supervisor_) supervisor_->StopAll();
  if (!wg_.WaitFor(kStopWait))
    Log.Warn("background work did not end within {}s; saving records anyway", kStopWait.count() / 1000);
  Status saved;
  if (DB) {
    // Close is tried even when this flush fails; the flush error goes to the log, and the status
    // returned is the one from Close.
    if (auto st = DB->Flush(); !st) Log.Error("flush records: {}", st.error());
    if (auto st = DB->Close(); !st) saved = Wrapf(st.error(), "{}", msg::kStopNotSaved);
  }
  if (startedFlag_) Log.Info("OLVENK stopped");
  // Flushed last, so that the lines written during the shutdown are included.
  Log.Flush();
  return saved;
}

std::pair<model::Settings, Status> App::UpdateSettings(const std::function<void(model::Settings&)>& fn) {
  auto [after, st] = settings_->Update(fn);
  // Boot configuration and listeners follow only a saved change; after a failed save neither is
  // told, though the caller still gets the settings back with the error.
  if (st) {
    applyBootConfig(*this);
    Events->Publish(model::EventKind::kSettings);
  }
  return {after, st};
}

}  // namespace olvenk::core
