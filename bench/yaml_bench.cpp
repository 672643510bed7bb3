// ParseYAML throughput on the real manifests and on synthetic manifests of 1 to 8 MiB (the
// time per MiB must stay flat: no quadratic step). "bench_yaml --emit PATH MIB" writes the
// synthetic manifest for the peer run in run.sh.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "updates/yaml/parse_yaml.h"

namespace {

// Times ParseYAML on three kinds of input: manifest files read from disk, a generated manifest of
// a chosen size, and repetitive shapes meant to strain a parser. Each benchmark prepares its text
// in memory before the timed loop, so file reading and generation are not measured. The generator
// also serves the emit mode of main, which writes its text to a file and runs no benchmark.
std::string readFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::vector<std::string> fixtures() {
  const char* root = std::getenv("OLVENK_FIXTURES");
  // The default is a relative path, so without the variable the result depends on the working
  // directory.
  std::filesystem::path dir = std::filesystem::path(root ? root : "tests/data/fixtures") / "winget";
  std::vector<std::string> out;
  // An empty list tells BM_Fixtures to report an error; iterating over a missing directory would
  // throw.
  if (!std::filesystem::is_directory(dir)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.is_regular_file() && e.path().extension() == ".yaml") out.push_back(readFile(e.path()));
  }
  return out;
}

// A manifest shaped like the real ones (nested switches, list items at the key's
// indentation, quoted codes, literal blocks, flow lists, comments), grown to size bytes.
std::string synthetic(std::size_t size) {
  std::string out =
      "# Created with a generator\n# yaml-language-server: "
      "$schema=https://aka.ms/winget-manifest.installer.1.6.0.schema.json\n\n"
      "PackageIdentifier: Example.Big\nPackageVersion: '1.2.3'\nInstallerType: wix\nScope: machine\n"
      "InstallerSwitches:\n  Silent: /quiet\n  SilentWithProgress: /passive\nInstallers:\n";
  char buf[2048];
  // Whole entries are added until the target is reached, so the text ends slightly above size and
  // no entry is cut.
  for (int i = 0; out.size() < size; ++i) {
    // snprintf returns the full length even when it truncates, so an entry must stay under 2048
    // bytes for the append below to remain inside buf. Check this when extending the template. The
    // modulo keeps the product code group at four digits: 12345 gives 2345.
    int n = std::snprintf(buf, sizeof buf,
                          "- Architecture: %s\n"
                          "  InstallerType: %s\n"
                          "  Scope: machine\n"
                          "  InstallerUrl: https://example.com/downloads/v1.2.3/app-%d-x64.msi?from=feed#top\n"
                          "  InstallerSha256: %064d\n"
                          "  InstallerSwitches:\n"
                          "    Silent: /quiet /norestart\n"
                          "    InstallLocation: INSTALLDIR=\"<INSTALLPATH>\"\n"
                          "  ProductCode: '{23170F69-40C1-2702-%04d-000001000000}'\n"
                          "  AppsAndFeaturesEntries:\n"
                          "  - DisplayName: \"Example App %d (x64 edition) \\u00e9\"\n"
                          "    ProductCode: '{23170F69-40C1-2702-%04d-000001000000}'\n"
                          "  Commands: [app, 'app-cli', \"app-%d\"]  # short names\n"
                          "  ReleaseNotes: |-\n"
                          "    Line one of the notes for build %d.\n"
                          "      Indented line with \"quotes\" and 'single' ones # not a comment\n"
                          "\n"
                          "    Last line.\n"
                          "  FileExtensions:\n"
                          "  - txt\n"
                          "  - md\n",
                          i % 2 ? "x64" : "x86", i % 3 ? "msi" : "exe", i, i, i % 10000, i, i % 10000, i, i);
    out.append(buf, static_cast<std::size_t>(n));
  }
  // These top-level keys come after the loop because they must end the installer list, not fall
  // between its entries.
  out += "ManifestType: installer\nManifestVersion: 1.6.0\n";
  return out;
}

void BM_Fixtures(benchmark::State& state) {
  auto docs = fixtures();
  if (docs.empty()) {
    state.SkipWithError("fixtures not found (set OLVENK_FIXTURES)");
    return;
  }
  std::size_t bytes = 0;
  // One iteration parses every file, so the byte count per iteration is the sum of their sizes.
  for (const auto& d : docs) bytes += d.size();
  for (auto _ : state) {
    for (const auto& d : docs) benchmark::DoNotOptimize(olvenk::yaml::ParseYAML(d));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["files"] = static_cast<double>(docs.size());
}
BENCHMARK(BM_Fixtures);

void BM_Synthetic(benchmark::State& state) {
  // The argument is in MiB: 8 shifted by 20 bits asks for 8388608 bytes. The rate below uses the
  // real length, which includes the overshoot and the trailer.
  auto text = synthetic(static_cast<std::size_t>(state.range(0)) << 20);
  for (auto _ : state) benchmark::DoNotOptimize(olvenk::yaml::ParseYAML(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Synthetic)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

// Hostile shapes of 8 MiB: a repeated key with a flow list, lone dashes, keys without
// values, a staircase of nested keys as deep as the size allows.
void BM_Hostile(benchmark::State& state) {
  std::string text;
  const std::size_t size = 8u << 20;
  switch (state.range(0)) {
    case 0:
      while (text.size() < size) text += "K: [a,b,c,d,e,f]\n";
      break;
    case 1:
      while (text.size() < size) text += "-\n";
      break;
    case 2:
      // The counter makes each key distinct, unlike case 0, where the same key returns on every
      // line.
      for (int i = 0; text.size() < size; ++i) text += "k" + std::to_string(i) + ":\n";
      break;
    case 3:
      // Line i has i spaces and three more characters, so the size grows with the square of the
      // depth: 8 MiB is reached after 4094 lines, the last one indented by 4093.
      for (std::size_t i = 0; text.size() < size; ++i) text += std::string(i, ' ') + "a:\n";
      break;
  }
  // The result is not examined, so a parse that ends in an error is timed like any other.
  for (auto _ : state) benchmark::DoNotOptimize(olvenk::yaml::ParseYAML(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
// DenseRange includes both ends, so a new case in the switch needs a higher upper bound here.
BENCHMARK(BM_Hostile)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Handled before Initialize, so the benchmark library does not see these arguments.
  if (argc == 4 && std::string(argv[1]) == "--emit") {
    std::ofstream(argv[2], std::ios::binary) << synthetic(std::stoul(argv[3]) << 20);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
