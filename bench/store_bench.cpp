// Record store: Get/Update/Find latency, full flush and cold load throughput at 10k and 100k.
#include <filesystem>
#include <random>

#include <benchmark/benchmark.h>

#include "realistic.h"
#include "model/json.h"
#include "store/collection.h"

using namespace olvenk;
using Deployments = store::Collection<model::Deployment>;

namespace {

// Measures a collection of deployment records at a size given by the benchmark argument. The first
// benchmark to ask for a size fills a database in the temporary directory and flushes it; later
// ones with that size reuse it, including any progress values changed meanwhile. The cold-load
// benchmark instead opens the same directory afresh in each iteration, so it depends on the file
// that the flush wrote.
struct Loaded {
  std::string dir;
  std::unique_ptr<store::DB> db;
  // Declared after db so that it is destroyed first; it was created from that database.
  std::unique_ptr<Deployments> c;
  std::vector<std::string> ids;
  std::uint64_t fileBytes = 0;
};

Loaded& loaded(int n) {
  static std::map<int, std::unique_ptr<Loaded>> cache;
  auto& slot = cache[n];
  if (slot) return *slot;
  slot = std::make_unique<Loaded>();
  slot->dir = (std::filesystem::temp_directory_path() / ("olvenk-bench-" + std::to_string(n))).string();
  // Clears what an earlier run left, so the table holds exactly n records.
  std::filesystem::remove_all(slot->dir);
  // Without the background flusher: the latencies exclude the flush, which is measured apart.
  slot->db = std::move(*store::DB::Open(slot->dir, std::chrono::milliseconds(0)));
  slot->c = std::move(*Deployments::New(*slot->db, "deployments"));
  for (int i = 0; i < n; ++i) {
    auto d = bench::RealisticDeployment(i);
    slot->ids.push_back(d.ID);
    slot->c->Put(d);
  }
  (void)slot->db->Flush();
  // Read after the flush, since the file must be complete; the flush and load benchmarks use this
  // size for their byte rates.
  slot->fileBytes = std::filesystem::file_size(slot->dir + "/deployments.json");
  return *slot;
}

void BM_Get(benchmark::State& state) {
  auto& l = loaded(static_cast<int>(state.range(0)));
  // A fixed seed makes each run visit the same sequence of records.
  std::mt19937 rng(1);
  for (auto _ : state) {
    auto d = l.c->Get(l.ids[rng() % l.ids.size()]);
    benchmark::DoNotOptimize(d);
  }
}

void BM_Update(benchmark::State& state) {
  auto& l = loaded(static_cast<int>(state.range(0)));
  std::mt19937 rng(2);
  for (auto _ : state) {
    auto d = l.c->Update(l.ids[rng() % l.ids.size()], [](model::Deployment& x) -> Status {
      // Changes the record on each call: the initial 100 becomes 1, and 99 wraps to 0.
      x.Progress = (x.Progress + 1) % 100;
      return {};
    });
    benchmark::DoNotOptimize(d);
  }
}

void BM_FindActiveOfClient(benchmark::State& state) {
  auto& l = loaded(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Every record has this client ID, so the client test alone excludes nothing.
    auto v = l.c->Find([](const model::Deployment& d) { return d.Active() && d.ClientID == "clientabcdefg"; });
    benchmark::DoNotOptimize(v);
  }
}

void BM_Flush(benchmark::State& state) {
  auto& l = loaded(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Mark the table changed, then time the encode and the durable write.
    state.PauseTiming();
    (void)l.c->Update(l.ids[0], [](model::Deployment& x) -> Status {
      x.Progress = (x.Progress + 1) % 100;
      return {};
    });
    state.ResumeTiming();
    auto st = l.c->Flush();
    benchmark::DoNotOptimize(st);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * l.fileBytes));
}

void BM_ColdLoad(benchmark::State& state) {
  auto& l = loaded(static_cast<int>(state.range(0)));
  (void)l.db->Flush();
  for (auto _ : state) {
    auto db = store::DB::Open(l.dir, std::chrono::milliseconds(0));
    auto c = Deployments::New(**db, "deployments");
    benchmark::DoNotOptimize(c);
    // Tearing down is left out of the time. The collection goes before the database it was created
    // from.
    state.PauseTiming();
    c->reset();
    db->reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * l.fileBytes));
}

}  // namespace

// The argument is the number of records, passed to loaded().
BENCHMARK(BM_Get)->Arg(10000)->Arg(100000);
BENCHMARK(BM_Update)->Arg(10000)->Arg(100000);
BENCHMARK(BM_FindActiveOfClient)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Flush)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColdLoad)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
