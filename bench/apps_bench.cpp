// Garbage collection of installer blobs: 5,000 blobs and 500 applications, with `find` walking
// the same folder as the peer.
#include <chrono>
#include <filesystem>
#include <random>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "core/app.h"
#include "core/library/apps.h"
#include "platform/process.h"

using namespace olvenk;
namespace fs = std::filesystem;

namespace {

constexpr int kBlobs = 5000;
constexpr int kApps = 500;
constexpr int kVersionsPerApp = 5;  // 2,500 referenced blobs; the other 2,500 are unreferenced

struct Library {
  fs::path dir = fs::temp_directory_path() / "olvenk-bench-apps";
  std::unique_ptr<core::App> app;
  std::vector<std::string> unreferenced;

  Library() {
    fs::remove_all(dir);
    config::Bootstrap boot{(dir / "data").string(), (dir / "content").string(), 18098, 0, "127.0.0.1"};
    core::OpenOptions opts;
    opts.logToStderr = false;
    app = std::move(*core::App::Open(boot, opts));
    std::mt19937_64 rnd(42);
    std::vector<std::string> names;
    for (int i = 0; i < kBlobs; ++i) {
      char buf[65];
      for (int k = 0; k < 64; ++k) buf[k] = "0123456789abcdef"[rnd() & 15];
      buf[64] = 0;
      names.emplace_back(buf);
    }
    for (int a = 0; a < kApps; ++a) {
      model::App rec;
      rec.Name = "Application " + std::to_string(a);
      for (int v = 0; v < kVersionsPerApp; ++v) {
        model::AppVersion ver;
        ver.ID = "v" + std::to_string(a * kVersionsPerApp + v);
        ver.Version = "1." + std::to_string(v);
        ver.SHA256 = names[a * kVersionsPerApp + v];
        rec.Versions.push_back(ver);
      }
      app->Apps->Put(rec);
    }
    unreferenced.assign(names.begin() + kApps * kVersionsPerApp, names.end());
    // Referenced blobs are young so that the find peer, which cannot tell them apart, keeps them.
    for (const auto& n : names) write(n, std::chrono::minutes(5));
  }
  ~Library() {
    app.reset();
    fs::remove_all(dir);
  }
  void write(const std::string& name, std::chrono::seconds age) {
    fs::path p = *app->Content.BlobPath(name);
    fs::create_directories(p.parent_path());
    FILE* f = std::fopen(p.c_str(), "wb");
    std::fputs("installer", f);
    std::fclose(f);
    fs::last_write_time(p, fs::file_time_type::clock::now() - age);
  }
};

Library& library() {
  static Library lib;
  return lib;
}

// Nothing to remove: every unreferenced blob is younger than an hour.
void BM_CollectGarbageNothingToRemove(benchmark::State& state) {
  auto& lib = library();
  for (const auto& n : lib.unreferenced) lib.write(n, std::chrono::minutes(5));
  for (auto _ : state) benchmark::DoNotOptimize(core::collectGarbage(*lib.app));
}

// Half the blobs are old and unreferenced and are removed (put back between passes, untimed).
void BM_CollectGarbageRemoving2500(benchmark::State& state) {
  auto& lib = library();
  for (auto _ : state) {
    state.PauseTiming();
    for (const auto& n : lib.unreferenced) lib.write(n, std::chrono::hours(2));
    ::sync();  // blobs an hour old are long settled on disk
    state.ResumeTiming();
    if (core::collectGarbage(*lib.app) != static_cast<int>(lib.unreferenced.size())) state.SkipWithError("wrong count");
  }
}

// The peer: find walking the same folder and testing each file's age (nothing is old).
void BM_FindPeer(benchmark::State& state) {
  auto& lib = library();
  for (const auto& n : lib.unreferenced) lib.write(n, std::chrono::minutes(5));
  const std::string store = lib.app->Content.Root + "/store";
  for (auto _ : state) {
    auto r = platform::RunProcess({"find", store, "-type", "f", "-mmin", "+60"});
    if (!r || r->exitCode != 0) state.SkipWithError("find failed");
  }
}

// The peer of the removing pass: find deleting the same 2,500 old files. (Unlike the collection
// it does not spare the referenced ones, so they are kept young here.)
void BM_FindDeletePeer(benchmark::State& state) {
  auto& lib = library();
  const std::string store = lib.app->Content.Root + "/store";
  for (auto _ : state) {
    state.PauseTiming();
    for (const auto& n : lib.unreferenced) lib.write(n, std::chrono::hours(2));
    ::sync();
    state.ResumeTiming();
    auto r = platform::RunProcess({"find", store, "-type", "f", "-mmin", "+60", "-delete"});
    if (!r || r->exitCode != 0) state.SkipWithError("find failed");
  }
}

}  // namespace

BENCHMARK(BM_CollectGarbageNothingToRemove)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CollectGarbageRemoving2500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindPeer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindDeletePeer)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
