// Times the driver formats for run.sh: "parse <vendor> <file> <rounds>" parses a vendor
// catalog rounds times and prints seconds per parse, entries and peak memory growth (KiB);
// "cab <cabinet> <outdir>" takes the first file out of a cabinet as the catalog refresh does
// (file read, ExtractFirstFromCAB, file written) and prints seconds and the file size.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "drivers/catalog/parsers.h"
#include "drivers/unpack/extract_cab.h"
#include "platform/files.h"

using namespace olvenk;

namespace {

long peakKiB() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

int fail(const Error& e) {
  std::fprintf(stderr, "%s\n", e.Message().c_str());
  return 1;
}

int parseCatalog(const std::string& vendor, const std::string& path, int rounds) {
  long before = peakKiB();
  auto t0 = std::chrono::steady_clock::now();
  std::size_t entries = 0;
  for (int i = 0; i < rounds; ++i) {
    auto text = platform::ReadFile(path);
    if (!text) return fail(text.error());
    auto c = vendor == "dell" ? catalog::ParseDell(*text)
             : vendor == "hp" ? catalog::ParseHP(*text)
                              : catalog::ParseLenovo(*text);
    if (!c) return fail(c.error());
    entries = c->Entries.size();
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / rounds;
  std::printf("%.4f %zu %ld\n", secs, entries, peakKiB() - before);
  return 0;
}

int extractFirst(const std::string& path, const std::string& outDir) {
  auto t0 = std::chrono::steady_clock::now();
  auto mapped = platform::MappedFile::Open(path);
  if (!mapped) return fail(mapped.error());
  std::string_view v = mapped->View();
  auto file = unpack::ExtractFirstFromCAB(Bytes(reinterpret_cast<const std::uint8_t*>(v.data()), v.size()));
  if (!file) return fail(file.error());
  auto st = platform::WriteFile(outDir + "/first.out", file->data, 0644);
  if (!st) return fail(st.error());
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%.4f %zu\n", secs, file->data.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "parse") == 0) return parseCatalog(argv[2], argv[3], std::atoi(argv[4]));
  if (argc == 4 && std::strcmp(argv[1], "cab") == 0) return extractFirst(argv[2], argv[3]);
  std::fprintf(stderr, "usage: bench_drivers parse dell|hp|lenovo <file> <rounds> | cab <cabinet> <outdir>\n");
  return 2;
}
