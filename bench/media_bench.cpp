// Times the media operations for run.sh: `bench_media extract <iso> <dest>` prints the seconds
// ExtractWindows took; `bench_media wim <file> <runs>` prints the mean milliseconds of
// wim::ReadFile.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "iso/extract_windows.h"
#include "iso/wim_file.h"

using namespace olvenk;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "extract" && argc == 4) {
    // The clock stops before the result is checked, so error handling and printing stay out of the
    // printed seconds.
    auto t0 = Clock::now();
    auto r = iso::ExtractWindows(argv[2], argv[3]);
    auto t1 = Clock::now();
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().Message().c_str());
      return 1;
    }
    std::printf("%.3f\n", std::chrono::duration<double>(t1 - t0).count());
    return 0;
  }
  if (mode == "wim" && argc == 4) {
    int runs = std::atoi(argv[3]);
    std::size_t editions = 0;
    auto t0 = Clock::now();
    for (int i = 0; i < runs; ++i) {
      auto info = wim::ReadFile(argv[2]);
      if (!info) {
        std::fprintf(stderr, "%s\n", info.error().Message().c_str());
        return 1;
      }
      // Overwritten on each pass, since the same file is read again; only the last count is
      // printed.
      editions = info->Editions.size();
    }
    auto t1 = Clock::now();
    // The total is divided by the number of runs, so 50 ms over 20 runs prints 2.5000. The edition
    // count follows it, which lets the reader check that the image was really parsed.
    std::printf("%.4f %zu\n", std::chrono::duration<double, std::milli>(t1 - t0).count() / runs, editions);
    return 0;
  }
  std::fprintf(stderr, "usage: bench_media extract <iso> <dest> | wim <file> <runs>\n");
  return 2;
}
