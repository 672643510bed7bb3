// Stores one file in a fresh content store and prints the seconds it took (for run.sh).
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include "base/io.h"
#include "content/store.h"

using namespace olvenk;

namespace {
class FdReader final : public Reader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  // A short read is passed on as it is, and 0 means end of file. The descriptor is borrowed: the
  // reader never closes it.
  Result<std::size_t> Read(std::span<char> buf) override {
    ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n < 0) return Fail("read failed");
    return static_cast<std::size_t>(n);
  }

 private:
  int fd_;
};
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_content_put <file> <store-root>\n");
    return 2;
  }
  int fd = ::open(argv[1], O_RDONLY);
  if (fd < 0) return 1;
  FdReader r(fd);
  content::Store s(argv[2]);
  auto t0 = std::chrono::steady_clock::now();
  auto res = s.Put(r, {}, 16ull << 30);
  // The clock stops before the result is examined. The span covers Put with its reads of the
  // source file, but not opening the file or the store.
  auto t1 = std::chrono::steady_clock::now();
  if (!res) {
    std::fprintf(stderr, "%s\n", res.error().Message().c_str());
    return 1;
  }
  // Seconds come first, then the hash Put reported, separated by one space.
  std::printf("%.3f %s\n", std::chrono::duration<double>(t1 - t0).count(), res->sha256.c_str());
}
