// The management API under load (bench/mgmt_bench.sh runs it):
//   serve <dir> <port> <deployments>   a server over that many realistic deployments, with a
//                                      route that publishes timed events; runs until SIGTERM
//   latency <url> <requests>           median and p99 of sequential GETs on one connection (ms)
//   events <port> <subscribers> <n>    that many event streams; asks the server for n events and
//                                      prints the delivery latency (median, p99, ms) and the count
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>

#include "api/routes/server.h"
#include "core/app.h"
#include "model/json.h"
#include "platform/files.h"
#include "realistic.h"

using namespace olvenk;

namespace {

// Wall time rather than steady time, because the stamp is taken in the serve process and
// subtracted in the events process, and a steady clock's epoch is not guaranteed to match between
// processes.
std::int64_t wallNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Takes the samples by value, so sorting leaves the caller's order alone. The rank is rounded to
// the nearest index without interpolation: for 100 samples, p = 0.99 gives 0.99 * 99 + 0.5 =
// 98.51, so index 98. No samples give 0.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  std::size_t i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// The records file of n deployments, written before the server opens it so that loading is the
// only cost: about 1 in 1,000 active, the rest finished over the last months.
Status writeDeployments(const std::string& dbDir, int n) {
  std::vector<model::Deployment> all;
  all.reserve(static_cast<std::size_t>(n));
  const char* clients[] = {"clientabcdefg", "clientbcdefgh", "clientcdefghi"};
  for (int i = 0; i < n; ++i) {
    auto d = bench::RealisticDeployment(i);
    // Deployments rotate over three client IDs; the first is the one serve() stores a client
    // under.
    d.ClientID = clients[i % 3];
    // Creation times lie five minutes apart, so 10,000 deployments span about 35 days.
    d.Created = Time::FromUnix(1'760'000'000 + static_cast<std::int64_t>(i) * 300, 0, 3600);
    d.Started = d.Created.Add(std::chrono::minutes(2));
    d.Updated = d.Created.Add(std::chrono::minutes(47));
    d.Finished = d.Updated;
    // Picks 999, 1999 and so on, so fewer than 1,000 deployments contain no running one. Finished
    // was filled in above and has to be cleared again here. Indexes ending in 3 become failed, and
    // the two choices never meet, as these end in 9.
    if (i % 1000 == 999) {
      d.Status = model::DeploymentStatus::kRunning;
      d.Finished = Time();
    } else if (i % 10 == 3) {
      d.Status = model::DeploymentStatus::kFailed;
    }
    all.push_back(std::move(d));
  }
  // Pointers are collected only once the vector is complete, because they refer to its elements;
  // it must stay unchanged until the JSON is written.
  std::vector<const model::Deployment*> ptrs;
  for (const auto& d : all) ptrs.push_back(&d);
  std::filesystem::create_directories(dbDir);
  return platform::WriteFile(dbDir + "/deployments.json", model::ArrayToJSON(ptrs), 0640);
}

int serve(const std::string& dir, int port, int n) {
  // Deletes the whole folder, so that records of an earlier run are not loaded. Pass only a folder
  // that may be lost.
  std::filesystem::remove_all(dir);
  if (auto st = writeDeployments(dir + "/data/db", n); !st) {
    std::fprintf(stderr, "%s\n", st.error().Message().c_str());
    return 1;
  }
  model::Client c;
  c.ID = "clientabcdefg";
  c.Name = "Acme";
  config::Bootstrap boot{dir + "/data", dir + "/content", port, 0, "127.0.0.1"};
  core::OpenOptions opts;
  opts.logToStderr = false;
  auto app = core::App::Open(boot, opts);
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().Message().c_str());
    return 1;
  }
  (*app)->Clients->Put(c);
  (*app)->UpdateSettings([](model::Settings& s) {
    s.BootMode = "off";
    s.TFTP = false;
    s.Internet = false;
  });
  // Blocked before the web server starts, since new threads inherit the mask. The signal then
  // stays pending for sigwait() below instead of ending the process.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  api::Server web(**app);
  core::App& a = **app;
  // POST /bench/publish?n=&gap_us=: n events, each carrying its publication time.
  web.Mux().Handle("POST /bench/publish", [&a](http::Request& r, http::ResponseWriter& w) {
    int count = std::stoi(r.Query("n"));
    auto gap = std::chrono::microseconds(std::stoi(r.Query("gap_us")));
    // Each event is due at a fixed offset from the start, so the time spent publishing does not
    // add up. With a gap of 1000 us, event 500 is due 0.5 s after the start; a late loop catches
    // up without sleeping.
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
      a.Events->Publish(model::EventKind::kJob, std::to_string(i), "{\"sent\":" + std::to_string(wallNanos()) + "}");
      next += gap;
      std::this_thread::sleep_until(next);
    }
    // Answered only after the last event and its gap, so the caller waits for the whole run.
    w.WriteHeader(204);
  });
  std::stop_source stop;
  web.Start(stop.get_token());
  std::printf("ready\n");
  // Output to a pipe is buffered, and without the flush a waiting script would not see the line
  // while the server runs.
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  // The web server is shut down before the application, whose event hub and stores its handlers
  // use.
  stop.request_stop();
  web.Shutdown();
  (*app)->Stop();
  return 0;
}

// Counts the body without keeping it. curl treats a return value other than the size it passed as
// a write error and ends the transfer.
std::size_t discard(char*, std::size_t s, std::size_t n, void* u) {
  *static_cast<std::size_t*>(u) += s * n;
  return s * n;
}

int latency(const std::string& url, int n) {
  // One handle serves the whole loop, which lets curl keep the connection open between requests.
  CURL* c = curl_easy_init();
  std::size_t bytes = 0;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &bytes);
  std::vector<double> ms;
  for (int i = 0; i < n + 3; ++i) {
    // Reset for each request, so the printed size is that of the last response and not the sum.
    bytes = 0;
    auto t0 = std::chrono::steady_clock::now();
    if (curl_easy_perform(c) != CURLE_OK) return 1;
    double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (i >= 3) ms.push_back(took);  // the first calls warm up (and run the health checks once)
  }
  curl_easy_cleanup(c);
  std::printf("%.2f %.2f %zu\n", percentile(ms, 0.5), percentile(ms, 0.99), bytes);
  return 0;
}

int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  return fd;
}

bool sendAll(int fd, const std::string& s) {
  // A partial send counts as failure, which suits the short requests used here. MSG_NOSIGNAL turns
  // a closed peer into an error return instead of SIGPIPE.
  return ::send(fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
}

int events(int port, int subscribers, int n) {
  struct Stream {
    int fd;
    std::string buf;
    bool started = false;
    int received = 0;
  };
  std::vector<Stream> streams;
  for (int i = 0; i < subscribers; ++i) {
    int fd = connectTo(port);
    if (fd < 0 || !sendAll(fd, "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) return 1;
    streams.push_back({fd, {}});
  }
  std::vector<pollfd> pfds(streams.size());
  std::vector<double> lat;
  lat.reserve(static_cast<std::size_t>(subscribers) * static_cast<std::size_t>(n));
  int started = 0;
  bool asked = false;
  std::thread publisher;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  long total = static_cast<long>(subscribers) * n, got = 0;
  char chunk[65536];
  while (got < total && std::chrono::steady_clock::now() < deadline) {
    // Publishing waits until each stream has shown its "retry:" line, so that no subscriber misses
    // the first events by connecting late.
    if (!asked && started == subscribers) {
      asked = true;
      // A thread of its own, because the POST is not answered until the events are out, while this
      // loop must keep reading the streams to measure them.
      publisher = std::thread([port, n] {
        int fd = connectTo(port);
        sendAll(fd, "POST /bench/publish?n=" + std::to_string(n) +
                        "&gap_us=1000 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        char b[512];
        // Reads until the server closes the connection, which the "Connection: close" header asks
        // for.
        while (::recv(fd, b, sizeof b, 0) > 0) {
        }
        ::close(fd);
      });
    }
    for (std::size_t i = 0; i < streams.size(); ++i) pfds[i] = {streams[i].fd, POLLIN, 0};
    // The 200 ms timeout brings the loop back to its deadline check even when the streams are
    // silent.
    if (::poll(pfds.data(), pfds.size(), 200) <= 0) continue;
    for (std::size_t i = 0; i < streams.size(); ++i) {
      if (!(pfds[i].revents & POLLIN)) continue;
      ssize_t k = ::recv(streams[i].fd, chunk, sizeof chunk, 0);
      if (k <= 0) continue;
      // Taken once, straight after the read and before parsing, so events that arrive in the same
      // chunk share one arrival time and parsing cost is not counted as latency.
      auto now = wallNanos();
      auto& s = streams[i];
      s.buf.append(chunk, static_cast<std::size_t>(k));
      std::size_t pos = 0, nl;
      // Only complete lines are handled. A line cut off by the end of the chunk stays in the
      // buffer and is finished by a later read.
      while ((nl = s.buf.find('\n', pos)) != std::string::npos) {
        std::string_view line(s.buf.data() + pos, nl - pos);
        pos = nl + 1;
        if (line.starts_with("retry:") && !s.started) {
          s.started = true;
          ++started;
        }
        auto at = line.find("\"sent\":");
        if (line.starts_with("data: ") && at != std::string_view::npos) {
          // Seven is the length of the "sent": key with its quotes and colon; the number ends at
          // the closing brace, where strtoll stops.
          std::int64_t sent = std::strtoll(line.data() + at + 7, nullptr, 10);
          lat.push_back(static_cast<double>(now - sent) / 1e6);
          ++s.received;
          ++got;
        }
      }
      s.buf.erase(0, pos);
    }
  }
  if (publisher.joinable()) publisher.join();
  for (auto& s : streams) ::close(s.fd);
  // If the 60 seconds run out first, the received count is below the total and the percentiles
  // cover only what arrived.
  std::printf("%.2f %.2f %ld %ld\n", percentile(lat, 0.5), percentile(lat, 0.99), got, total);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The program name is left out, so a.size() counts the mode word plus its arguments.
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 4 && a[0] == "serve") return serve(a[1], std::stoi(a[2]), std::stoi(a[3]));
  if (a.size() == 3 && a[0] == "latency") return latency(a[1], std::stoi(a[2]));
  if (a.size() == 4 && a[0] == "events") return events(std::stoi(a[1]), std::stoi(a[2]), std::stoi(a[3]));
  std::fprintf(stderr,
               "usage: bench_mgmt serve <dir> <port> <deployments> | latency <url> <n> | events <port> <subs> <n>\n");
  return 2;
}
