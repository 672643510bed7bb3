// The agents' Download over libcurl: one whole download, then one cut off at half and resumed.
// Usage: bench_agent_download <base url> <file path on the server> <size> <dest folder> [sha256]
// Prints "full <seconds>" (best of two), "verified <seconds>" (only with a sha256), "first <seconds> <bytes kept>",
// "resume <seconds> <bytes received> <bytes kept>" and "resent <bytes>".
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "agentlib/client.h"
#include "agentlib/curl/curl_transport.h"
#include "winsys/fake/fake_system.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Passes replies through, cuts the body of the first request off after `cut` bytes (as a dropped
// connection would), and counts and times every request.
class Cutting final : public olvenk::winsys::HttpTransport {
 public:
  Cutting(olvenk::winsys::HttpTransport& inner, std::int64_t cut) : inner_(inner), cut_(cut) {}

  olvenk::Result<olvenk::winsys::HttpReply> Do(
      const olvenk::winsys::HttpRequest& request,
      const std::function<olvenk::Status(const olvenk::winsys::HttpReply&)>& onReply,
      const std::function<olvenk::Status(std::string_view)>& onData) override {
    const bool first = calls_++ == 0;
    std::int64_t got = 0, kept = 0;
    auto start = Clock::now();
    auto res = inner_.Do(request, onReply, [&](std::string_view data) -> olvenk::Status {
      got += static_cast<std::int64_t>(data.size());
      if (first && kept + static_cast<std::int64_t>(data.size()) >= cut_) {
        data = data.substr(0, static_cast<std::size_t>(cut_ - kept));
        kept += static_cast<std::int64_t>(data.size());
        if (auto st = onData(data); !st) return st;
        return olvenk::Fail("connection cut");
      }
      kept += static_cast<std::int64_t>(data.size());
      return onData(data);
    });
    auto end = Clock::now();
    attempts.push_back({Seconds(start, end), got, kept});
    return res;
  }

  struct Attempt {
    double seconds;
    std::int64_t received, kept;
  };
  std::vector<Attempt> attempts;

 private:
  olvenk::winsys::HttpTransport& inner_;
  std::int64_t cut_;
  int calls_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: bench_agent_download <base url> <path> <size> <dest folder> [sha256]\n");
    return 2;
  }
  const std::string base = argv[1], path = argv[2];
  const std::int64_t size = std::strtoll(argv[3], nullptr, 10);
  const fs::path dir = argv[4];
  const std::string sha = argc == 6 ? argv[5] : "";
  const fs::path dest = dir / "agent-download.bin";
  olvenk::winsys::FakeSystem sys(dir / "drives");  // sleeping between attempts only advances its clock
  auto curl = olvenk::agentlib::NewCurlTransport();

  auto fail = [](const olvenk::Status& st) {
    std::fprintf(stderr, "%s\n", st.error().Message().c_str());
    return 1;
  };

  // The whole file, without and with the hash check.
  {
    olvenk::agentlib::Client c(sys, *curl, base);
    double best = 0;
    for (int i = 0; i < 2; ++i) {  // best of two: the machine is shared
      fs::remove(dest);
      auto t0 = Clock::now();
      if (auto st = c.Download(path, dest, size, ""); !st) return fail(st);
      double s = Seconds(t0, Clock::now());
      if (i == 0 || s < best) best = s;
    }
    std::printf("full %.3f\n", best);
    if (!sha.empty()) {
      fs::remove(dest);
      auto t0 = Clock::now();
      if (auto st = c.Download(path, dest, size, sha); !st) return fail(st);
      std::printf("verified %.3f\n", Seconds(t0, Clock::now()));
    }
  }

  // Cut off at half, resumed by the next attempt of the same Download.
  {
    Cutting cutting(*curl, size / 2);
    olvenk::agentlib::Client c(sys, cutting, base);
    fs::remove(dest);
    if (auto st = c.Download(path, dest, size, ""); !st) return fail(st);
    if (cutting.attempts.size() != 2 || static_cast<std::int64_t>(fs::file_size(dest)) != size) {
      std::fprintf(stderr, "expected two attempts and the whole file, got %zu attempts\n", cutting.attempts.size());
      return 1;
    }
    const auto& a = cutting.attempts[0];
    const auto& b = cutting.attempts[1];
    std::printf("first %.3f %lld\n", a.seconds, static_cast<long long>(a.kept));
    std::printf("resume %.3f %lld %lld\n", b.seconds, static_cast<long long>(b.received),
                static_cast<long long>(b.kept));
    // Bytes that crossed the wire twice: everything received beyond the file's size.
    std::printf("resent %lld\n", static_cast<long long>(a.received + b.received - size));
  }
  fs::remove(dest);
  return 0;
}
