// The start page, the search box and the live event stream, the stream read by real clients.
#include <poll.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "api/routes/server_fixture.h"
#include "core/system/overview.h"

using namespace olvenk;
using namespace olvenk::testing;
namespace json = boost::json;

namespace {

// 15:00 UTC, so a time up to 15 hours earlier still falls on the same UTC day. The last argument
// of FromCivil is the offset from UTC in seconds: 7200 means UTC+2.
const Time kNow = Time::FromCivil(2026, 3, 10, 15, 0, 0, 0, 0);

// Finished stays unset. Tests that count the runs of a day set it themselves, because a recent
// Updated alone does not count.
model::Deployment deployment(const std::string& status, Time updated) {
  model::Deployment d;
  d.Status = model::FromText<model::DeploymentStatus>(status).value();
  d.Created = updated;
  d.Updated = updated;
  return d;
}

}  // namespace

TEST(OverviewRoutes, EmptyInstallationHasEmptyLists) {
  ServerFixture f;
  f.start();
  auto r = Get(f.base + "/api/overview");
  ASSERT_EQ(r.status, 200);
  auto v = json::parse(r.body).as_object();
  // A vector and not a set, because the order of the members is checked too: a Boost.JSON object
  // is walked in the order its members were inserted.
  std::vector<std::string> keys;
  for (const auto& [k, _] : v) keys.emplace_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"active", "recent", "failed", "doneToday", "failedToday", "healthProblems",
                                            "netboot", "pendingUpdates", "storage", "counts", "serverUrl", "version",
                                            "setupDone", "jobs", "deployBlockers", "batches", "networkAlerts"}));
  // Comparing the serialized text makes sure that an empty list is sent as [] and not as null. A
  // missing member would throw in at().
  for (const char* list : {"active", "recent", "failed", "pendingUpdates", "batches", "networkAlerts"})
    EXPECT_EQ(json::serialize(v.at(list)), "[]") << list;
  EXPECT_EQ(json::serialize(v.at("counts")), R"({"clients":0,"builds":0,"apps":0,"images":0,"drivers":0})");
  EXPECT_EQ(v.at("setupDone"), false);
  EXPECT_TRUE(v.at("version").is_string());
  EXPECT_TRUE(v.at("storage").is_object());
  EXPECT_EQ(json::serialize(v.at("netboot")), R"({"secureBootPath":false,"answerNewMachines":true,"answers":{}})");
  // A bare installation cannot deploy: no image, no wimboot, no agents in this fixture.
  std::vector<std::string> blocked;
  for (const auto& b : v.at("deployBlockers").as_array()) blocked.emplace_back(b.at("key").as_string());
  EXPECT_EQ(blocked, (std::vector<std::string>{"image", "wimboot", "agents"}));
  // Index 1 is wimboot, as the order checked above fixes. The three escaped bytes are a right
  // arrow in UTF-8.
  EXPECT_EQ(v.at("deployBlockers").as_array()[1].at("fix"), "upload it under Settings \xE2\x86\x92 Network boot");
}

TEST(OverviewRoutes, TheBenchShowsWhoTheSecureBootPathAnswers) {
  ServerFixture f;
  f.start();
  auto& app = *f.app;
  app.UpdateSettings([](model::Settings& s) { s.SecureBootPath = true; });
  std::map<std::string, std::string> want;  // device ID -> answer
  // Stores a device together with its last deployment. Each needs the other's ID, and Put assigns
  // the IDs, so the device is stored first, then the deployment that refers to it, and then the
  // device again with LastDeploymentID filled in.
  auto machine = [&](const std::string& status, bool nextBoot, const std::string& answer) {
    model::Device dev;
    // The map grows by one with each call, so the addresses end in 00, 01, 02 and 03.
    dev.MAC = fmt::format("52:54:00:00:00:{:02x}", want.size());
    dev.NetworkBootNext = nextBoot;
    EXPECT_TRUE(app.Devices->Put(dev));
    auto d = deployment(status, kNow);
    d.DeviceID = dev.ID;
    d.Hardware.MAC = dev.MAC;
    EXPECT_TRUE(app.Deployments->Put(d));
    dev.LastDeploymentID = d.ID;
    EXPECT_TRUE(app.Devices->Put(dev));
    want[dev.ID] = answer;
  };
  // A waiting run is answered as "deployment". A finished one is answered only when
  // NetworkBootNext is set, and then as "next". A run in firstboot gets no answer, although the
  // overview counts it as active.
  machine("waiting", false, "deployment");
  machine("done", false, "");
  machine("done", true, "next");
  machine("firstboot", false, "");
  auto v = json::parse(Get(f.base + "/api/overview").body).at("netboot").as_object();
  EXPECT_EQ(v.at("secureBootPath"), true);
  std::map<std::string, std::string> got;
  for (const auto& [id, answer] : v.at("answers").as_object()) got[id] = answer.as_string();
  // Whole maps are compared, so a device without an answer must still be listed, with an empty
  // text.
  EXPECT_EQ(got, want);
}

TEST(OverviewRoutes, ActiveRecentTodayAndUpdates) {
  // Declared before the fixture so that it is destroyed after it: the app is given only a pointer
  // to this clock.
  platform::ManualClock clock(kNow);
  ServerFixture f;
  core::OpenOptions o;
  o.clock = &clock;
  f.start(o);
  auto& app = *f.app;
  std::vector<std::string> active;
  // Three active ones, updated at different times, and 15 finished ones.
  for (int i = 0; i < 3; ++i) {
    // For i = 0, 1 and 2 this is 30, 20 and 10 minutes before now. Each run is newer than the one
    // before, so inserting at the front gives the newest-first order expected from the server.
    auto d = deployment(i == 1 ? "firstboot" : "running", kNow.Add(-std::chrono::minutes(10 * (3 - i))));
    EXPECT_TRUE(app.Deployments->Put(d));
    active.insert(active.begin(), d.ID);
  }
  std::vector<std::string> finished;
  for (int i = 0; i < 15; ++i) {
    // i % 3 is zero for 0, 3, 6, 9 and 12, which makes five failed runs and ten done ones, from 1
    // to 15 hours old and already newest first. None has Finished set, so they do not count for
    // today although Updated falls on this day.
    auto d = deployment(i % 3 ? "done" : "failed", kNow.Add(-std::chrono::hours(i + 1)));
    EXPECT_TRUE(app.Deployments->Put(d));
    finished.push_back(d.ID);
  }
  // The day starts at midnight UTC: finished at 00:30 in UTC+2 (22:30 UTC the day before) does
  // not count for today; finished at 00:30 UTC does.
  auto early = deployment("done", kNow.Add(-std::chrono::hours(40)));
  // This run and the three after it were updated 40 to 43 hours ago. They sort behind the 15 above
  // and stay out of "recent", and they show that Finished, not Updated, decides the day.
  early.Finished = Time::FromCivil(2026, 3, 10, 0, 30, 0, 0, 7200);
  EXPECT_TRUE(app.Deployments->Put(early));
  auto today = deployment("done", kNow.Add(-std::chrono::hours(41)));
  today.Finished = Time::FromCivil(2026, 3, 10, 0, 30, 0, 0, 0);
  EXPECT_TRUE(app.Deployments->Put(today));
  auto failedToday = deployment("failed", kNow.Add(-std::chrono::hours(42)));
  // 09:00 in UTC+1 is 08:00 UTC on the same day, so this one counts.
  failedToday.Finished = Time::FromCivil(2026, 3, 10, 9, 0, 0, 0, 3600);
  EXPECT_TRUE(app.Deployments->Put(failedToday));
  auto cancelledToday = deployment("cancelled", kNow.Add(-std::chrono::hours(43)));
  // Finished today, but a cancelled run adds to neither doneToday nor failedToday.
  cancelledToday.Finished = kNow;
  EXPECT_TRUE(app.Deployments->Put(cancelledToday));

  // Three of the four apps should be listed as pending: one for its pilot version, even with an
  // empty status, and two for their CheckStatus. "Up to date" is the counter-example, so counts
  // shows 4 apps while pendingUpdates holds 3.
  model::App pilot, newer, review, quiet;
  pilot.Name = "Pilot app";
  pilot.PilotID = "v2";
  newer.Name = "Newer app";
  newer.CheckStatus = "Version 2.0 is available";
  review.Name = "Review app";
  review.CheckStatus = "Review due: no update source";
  quiet.Name = "Quiet app";
  quiet.CheckStatus = "Up to date";
  for (auto* a : {&pilot, &newer, &review, &quiet}) EXPECT_TRUE(app.Apps->Put(*a));
  model::Client c;
  c.Name = "Acme";
  EXPECT_TRUE(app.Clients->Put(c));
  app.UpdateSettings([](model::Settings& s) { s.SetupDone = true; });
  app.Enqueue("backup", "Backup", "");

  auto v = json::parse(Get(f.base + "/api/overview").body).as_object();
  std::vector<std::string> got;
  for (const auto& d : v.at("active").as_array()) got.emplace_back(d.at("id").as_string());
  EXPECT_EQ(got, active);
  got.clear();
  for (const auto& d : v.at("recent").as_array()) got.emplace_back(d.at("id").as_string());
  // The list stops at 12, so the three oldest of the 15 are cut off.
  EXPECT_EQ(got, std::vector<std::string>(finished.begin(), finished.begin() + 12));
  EXPECT_EQ(v.at("doneToday"), 1);
  EXPECT_EQ(v.at("failedToday"), 1);
  EXPECT_TRUE(v.at("active").as_array()[0].as_object().contains("hardware"));  // public views
  EXPECT_FALSE(v.at("active").as_array()[0].as_object().contains("tokenHash"));
  std::map<std::string, std::pair<std::string, bool>> updates;
  for (const auto& u : v.at("pendingUpdates").as_array()) {
    updates[std::string(u.at("name").as_string())] = {std::string(u.at("status").as_string()), u.at("pilot").as_bool()};
  }
  EXPECT_EQ(updates, (std::map<std::string, std::pair<std::string, bool>>{
                         {"Pilot app", {"", true}},
                         {"Newer app", {"Version 2.0 is available", false}},
                         {"Review app", {"Review due: no update source", false}}}));
  EXPECT_EQ(v.at("counts").at("clients"), 1);
  EXPECT_EQ(v.at("counts").at("apps"), 4);
  EXPECT_EQ(v.at("setupDone"), true);
  // The backup queued above gives at least one job. The exact number is left open, up to the limit
  // of 8.
  EXPECT_GE(v.at("jobs").as_array().size(), 1u);
  EXPECT_LE(v.at("jobs").as_array().size(), 8u);
  EXPECT_TRUE(v.at("healthProblems").is_int64());
}

TEST(OverviewRoutes, StartOfDayIsMidnightUTC) {
  // 00:30 in UTC+2 is 22:30 UTC on the 9th, so the day starts on the 9th, not on the 10th as the
  // local date suggests.
  EXPECT_EQ(core::StartOfDay(Time::FromCivil(2026, 3, 10, 0, 30, 0, 0, 7200)),
            Time::FromCivil(2026, 3, 9, 0, 0, 0, 0, 0));
  EXPECT_EQ(core::StartOfDay(Time::FromCivil(2026, 3, 10, 23, 59, 59, 999, 0)),
            Time::FromCivil(2026, 3, 10, 0, 0, 0, 0, 0));
  // Before 1970 Unix time is negative. Noon on this day is -43200 seconds, and a division that
  // rounds towards zero would give 1 January 1970; the day start needs rounding down, to -86400.
  EXPECT_EQ(core::StartOfDay(Time::FromCivil(1969, 12, 31, 12, 0, 0, 0, 0)),
            Time::FromCivil(1969, 12, 31, 0, 0, 0, 0, 0));
}

// Each record matches "acme" through a different field: the client by name, the build by
// description, the app by publisher, the driver pack by manufacturer, and the deployments by
// computer name, serial and model.
TEST(SearchRoutes, KindsOrderAndBounds) {
  ServerFixture f;
  f.start();
  auto& app = *f.app;
  model::Client acme;
  acme.Name = "Acme Corp";
  acme.Code = "ACM";
  EXPECT_TRUE(app.Clients->Put(acme));
  model::Build b;
  b.Name = "Laptops";
  b.Description = "for ACME field staff";
  EXPECT_TRUE(app.Builds->Put(b));
  model::App a;
  a.Name = "Reader";
  a.Publisher = "Acme Software";
  EXPECT_TRUE(app.Apps->Put(a));
  model::DriverPack p;
  p.Manufacturer = "Acmetek";
  p.Model = "Book 14";
  p.OS = "Windows 11";
  EXPECT_TRUE(app.Drivers->Put(p));
  // Titles of deployments fall back from the computer name to the serial to the MAC.
  model::Deployment named, serial, mac;
  named.ComputerName = "ACME-001";
  named.Hardware.Manufacturer = "HP";
  named.Hardware.Model = "EliteBook";
  // A computer name made of blanks counts as missing, so the title falls back to the serial.
  serial.ComputerName = "  ";
  serial.Hardware.Serial = "SNACME";
  mac.Hardware.MAC = "52:54:00:ac:4e:01";
  mac.Hardware.Model = "ACME box";
  for (auto* d : {&named, &serial, &mac}) EXPECT_TRUE(app.Deployments->Put(*d));

  // The query decodes to " aCmE ", so the blanks around it and the letter case must not matter.
  auto r = json::parse(Get(f.base + "/api/search?q=%20aCmE%20").body).as_array();
  std::vector<std::string> got;
  for (const auto& h : r) {
    got.push_back(fmt::format("{}|{}|{}", std::string(h.at("kind").as_string()), std::string(h.at("title").as_string()),
                              std::string(h.at("sub").as_string())));
  }
  std::vector<std::string> deployments;
  for (const auto* d : {&named, &serial, &mac}) {
    std::string title = d == &named ? "ACME-001" : d == &serial ? "SNACME" : "52:54:00:ac:4e:01";
    std::string sub = d == &named ? "HP EliteBook" : d == &serial ? "" : "ACME box";  // no stray space
    // The ID goes in front so that sorting the texts sorts them by ID. It is cut off again, up to
    // the first bar, before the comparison.
    deployments.emplace_back(d->ID + "|" + "deployment|" + title + "|" + sub);
  }
  std::sort(deployments.begin(), deployments.end());  // the store's order: by ID
  std::vector<std::string> want = {"client|Acme Corp|ACM", "build|Laptops|for ACME field staff",
                                   "app|Reader|Acme Software"};
  for (const auto& d : deployments) want.push_back(d.substr(d.find('|') + 1));
  want.push_back("driver|Acmetek Book 14|Windows 11");
  EXPECT_EQ(got, want);

  // Fewer than two characters find nothing; a query matching many stops at 30, in kind order.
  EXPECT_EQ(Get(f.base + "/api/search?q=a").body, "[]\n");
  // One character (é) sent as two bytes: the lower limit counts characters, so this is still too
  // short.
  EXPECT_EQ(Get(f.base + "/api/search?q=%C3%A9").body, "[]\n");
  EXPECT_EQ(Get(f.base + "/api/search").body, "[]\n");
  for (int i = 0; i < 50; ++i) {
    model::Client c;
    c.Name = fmt::format("Zeta {:02}", i);
    EXPECT_TRUE(app.Clients->Put(c));
  }
  // This build matches too, but 50 clients come before it and fill all 30 places.
  b.Name = "Zeta build";
  EXPECT_TRUE(app.Builds->Put(b));
  r = json::parse(Get(f.base + "/api/search?q=zeta").body).as_array();
  ASSERT_EQ(r.size(), 30u);
  for (const auto& h : r) EXPECT_EQ(h.at("kind"), "client");
}

// The event stream read by Python's http.client, one process per reader.
namespace {

// The arguments are the port, the mode and the path of the gate file. The alarm kills a reader
// after 30 seconds, so everything a test does with it must fit in that time, and a hanging reader
// cannot block the test for good. Each line is flushed at once, because Python otherwise holds
// back output to a pipe. A "batch" event or the end of the stream ends the loop. Of the data only
// the length is printed, which keeps the lines short.
constexpr const char* kReader = R"PY(
import http.client, json, os, signal, socket, sys, time
signal.alarm(30)
port, mode, gate = int(sys.argv[1]), sys.argv[2], sys.argv[3]
conn = http.client.HTTPConnection("127.0.0.1", port)
conn.connect()
if mode == "stall":
    # A small receive window: the server's writes block soon after this reader stops reading.
    # (Not smaller: with a window of a few KiB, delayed acknowledgements make the catch-up after
    # resuming crawl.)
    conn.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
conn.request("GET", "/api/events")
resp = conn.getresponse()
print("status", resp.status, resp.getheader("Content-Type"), resp.getheader("Cache-Control"),
      resp.getheader("X-Accel-Buffering"), flush=True)
first = resp.readline().decode().rstrip("\n")
print("first", first, flush=True)
if mode == "stall":
    while not os.path.exists(gate):
        time.sleep(0.05)
    print("resumed", flush=True)
while True:
    line = resp.readline()
    if not line:
        print("eof", flush=True)
        break
    line = line.decode().rstrip("\n")
    if line == ": ping":
        print("ping", flush=True)
    elif line.startswith("data: "):
        e = json.loads(line[6:])
        print("event", e["type"], e.get("id", ""), len(e.get("data", "")), flush=True)
        if e["type"] == "batch":
            break
conn.close()
)PY";

// A reader process whose output lines are collected by a thread.
class SseReader {
 public:
  SseReader(const std::string& script, int port, const std::string& mode, const std::string& gate) {
    // The command runs through the shell without quoting, so the paths must not contain blanks or
    // characters special to the shell.
    std::string cmd = fmt::format("python3 {} {} {} {}", script, port, mode, gate);
    pipe_ = ::popen(cmd.c_str(), "r");
    // Started in the constructor's body, when all members exist. The thread uses mu_, cv_ and
    // lines_, which are declared after thread_, so starting it in an initializer would be too
    // early.
    thread_ = std::thread([this] {
      char buf[512];
      while (std::fgets(buf, sizeof buf, pipe_)) {
        std::string line(buf);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        // Taken only after a line has been read, so that other calls can look at the lines while
        // fgets waits for the next one.
        std::lock_guard lk(mu_);
        lines_.push_back(line);
        cv_.notify_all();
      }
      std::lock_guard lk(mu_);
      // Wakes the waiters when the output ends, so that a wait for a line that can no longer come
      // does not run until its time-out.
      done_ = true;
      cv_.notify_all();
    });
  }
  ~SseReader() {
    // Joined before the pipe is closed, because the thread still reads from it. The join returns
    // only when the reader process has ended its output, so the stream must end first, or the
    // reader's alarm must go off.
    thread_.join();
    ::pclose(pipe_);
  }
  // Waits until some line satisfies pred; false after the time-out or when the reader ended.
  template <class Pred>
  bool waitFor(Pred pred, std::chrono::seconds timeout = std::chrono::seconds(30)) {
    std::unique_lock lk(mu_);
    // Lines that came before the call count too. The wait also ends when the reader is done, and
    // that alone is no match, so the lines are searched once more for the result. pred runs with
    // mu_ held and must not call lines() or testIDs(), which lock it again.
    return cv_.wait_for(lk, timeout, [&] { return std::any_of(lines_.begin(), lines_.end(), pred) || done_; }) &&
           std::any_of(lines_.begin(), lines_.end(), pred);
  }
  bool waitLine(const std::string& line) {
    return waitFor([&](const std::string& l) { return l == line; });
  }
  void waitEnd() {
    std::unique_lock lk(mu_);
    // Gives up after 60 seconds without reporting it; the checks that follow in the test then show
    // what is missing.
    cv_.wait_for(lk, std::chrono::seconds(60), [&] { return done_; });
  }
  std::vector<std::string> lines() {
    std::lock_guard lk(mu_);
    // A copy, so the caller can go through it without the lock while the thread adds more.
    return {lines_.begin(), lines_.end()};
  }
  // The IDs of the "prestage" events received (the kind this test publishes), in order.
  std::vector<int> testIDs() {
    std::vector<int> out;
    for (const auto& l : lines()) {
      // "event prestage " has 15 characters, so the number starts at 15, and stoi stops at the
      // blank after it: "event prestage 42 32768" gives 42.
      if (l.starts_with("event prestage ")) out.push_back(std::stoi(l.substr(15)));
    }
    return out;
  }

 private:
  FILE* pipe_ = nullptr;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> lines_;
  bool done_ = false;
};

// Looks every 10 ms, up to 1000 times, so it gives up after about 10 seconds. The count must be
// exactly n; more subscribers do not count as reached.
bool waitSubscribers(core::App& app, std::size_t n) {
  for (int i = 0; i < 1000; ++i) {
    if (app.Events->Subscribers() == n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

TEST(EventStream, OrderPingStalledReaderAndUnsubscribe) {
  ServerFixture f;
  api::ServerOptions so;
  // Short enough for a ping to arrive while the test waits on an idle stream.
  so.eventPing = std::chrono::milliseconds(300);
  f.start({}, so);
  std::string script = f.dir / "reader.py", gate = f.dir / "resume";
  WriteText(script, kReader);
  int port = f.boot.HTTPPort;
  ASSERT_TRUE(waitSubscribers(*f.app, 0));

  SseReader live(script, port, "live", gate);
  SseReader stalled(script, port, "stall", gate);
  // Leaving early (a failed assertion) ends the streams first, so that the readers exit at once.
  struct EndStreams {
    // Declared after the readers and so destroyed before them. Shutdown ends the streams, and the
    // joins in the readers' destructors can then finish.
    ServerFixture& f;
    ~EndStreams() { f.server->Shutdown(); }
  } endStreams{f};
  // Both must be subscribed before anything is published, as a subscription gets only what comes
  // after it.
  ASSERT_TRUE(waitSubscribers(*f.app, 2));
  for (auto* r : {&live, &stalled}) {
    // The values are the status, Content-Type, Cache-Control and X-Accel-Buffering. The last,
    // "no", tells nginx not to buffer the stream. The retry line below asks a browser to wait 3
    // seconds before it reconnects.
    ASSERT_TRUE(r->waitLine("status 200 text/event-stream no-store no"));
    ASSERT_TRUE(r->waitLine("first retry: 3000"));
  }
  // An idle stream is pinged.
  ASSERT_TRUE(live.waitLine("ping"));

  // 400 events of 32 KiB, far more than the stalled reader's socket buffers and queue hold. The
  // live reader is given each batch of 16 before the next, so its own queue never fills.
  const int n = 400;
  const std::size_t payload = 32 << 10;  // the reader prints the length of the decoded text
  // Publish gets the data as finished JSON text: 32768 letters and two quotes. The reader decodes
  // the event once and counts 32768, so the text must go into the event as it is, without being
  // quoted again.
  const std::string data = json::serialize(json::value(std::string(payload, 'x')));
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    f.app->Events->Publish(model::EventKind::kPrestage, std::to_string(i), data);
    // Waits after events 15, 31 and so on up to 399. As 400 is 25 times 16, the second condition
    // matters only if n is changed to a number that 16 does not divide.
    if (i % 16 == 15 || i == n - 1) {
      ASSERT_TRUE(live.waitLine(fmt::format("event prestage {} {}", i, payload))) << i;
    }
  }
  auto publishing = std::chrono::steady_clock::now() - t0;
  // A reader that has stopped must not hold up the publisher.
  EXPECT_LT(publishing, std::chrono::seconds(30));
  EXPECT_EQ(stalled.testIDs().size(), 0u);  // it has not read anything yet

  // The stalled reader resumes: it gets what was in flight and queued, and then new events again.
  WriteText(gate, "");
  ASSERT_TRUE(stalled.waitLine("resumed"));
  bool after = false;
  // The queue may still be full just after the reader resumes, and a new event can then be lost.
  // So a new one is published on each round, with IDs from 400 up and a wait of at most a second,
  // until one arrives.
  for (int i = 0; i < 100 && !after; ++i) {
    f.app->Events->Publish(model::EventKind::kPrestage, std::to_string(n + i), data);
    after = stalled.waitFor(
        [&](const std::string& l) { return l.starts_with("event prestage ") && std::stoi(l.substr(15)) >= n; },
        std::chrono::seconds(1));
  }
  ASSERT_TRUE(after) << "no event reached the reader after it resumed";
  f.app->Events->Publish(model::EventKind::kBatch);  // ends the readers
  live.waitEnd();
  stalled.waitEnd();

  // The live reader saw every event, in order; the stalled one lost some in the middle, never
  // the order, and kept its stream.
  auto liveIDs = live.testIDs();
  // At least n, because the live reader also gets the events published after the other one
  // resumed.
  ASSERT_GE(liveIDs.size(), static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) EXPECT_EQ(liveIDs[i], i);
  auto stalledIDs = stalled.testIDs();
  ASSERT_FALSE(stalledIDs.empty());
  // The first event is still there: when the queue is full, the loss falls on later events and not
  // on the oldest ones.
  EXPECT_EQ(stalledIDs.front(), 0);
  EXPECT_TRUE(std::is_sorted(stalledIDs.begin(), stalledIDs.end()));
  // is_sorted accepts equal neighbours, so this check is needed to rule out an event delivered
  // twice.
  EXPECT_EQ(std::adjacent_find(stalledIDs.begin(), stalledIDs.end()), stalledIDs.end());
  // IDs below 400 are the events published while the reader stood still. Some of them must be
  // missing, but at least 64 must have been kept for it.
  auto beforeResume = std::count_if(stalledIDs.begin(), stalledIDs.end(), [&](int id) { return id < n; });
  EXPECT_LT(beforeResume, n);
  EXPECT_GE(beforeResume, 64);
  // Two blanks, because the batch event was published without an ID and the reader prints an empty
  // text between them; 0 is the length of its missing data.
  EXPECT_EQ(stalled.lines().back(), "event batch  0");

  // Both readers left: their subscriptions are gone.
  EXPECT_TRUE(waitSubscribers(*f.app, 0)) << f.app->Events->Subscribers();
}

TEST(EventStream, ClientThatDisconnectsIsUnsubscribed) {
  ServerFixture f;
  api::ServerOptions so;
  so.eventPing = std::chrono::milliseconds(200);
  f.start({}, so);
  // curl reads a little of the stream and goes away.
  std::string cmd =
      fmt::format("curl -sN --max-time 1 http://127.0.0.1:{}/api/events >/dev/null 2>&1", f.boot.HTTPPort);
  // curl runs in its own thread, because the subscription has to be seen while curl is still
  // connected. It leaves after one second.
  std::thread t([&] { (void)std::system(cmd.c_str()); });
  ASSERT_TRUE(waitSubscribers(*f.app, 1));
  t.join();
  // No event has been published up to here, so the server has to notice by itself that the client
  // is gone, within the 10 seconds that waitSubscribers allows.
  EXPECT_TRUE(waitSubscribers(*f.app, 0)) << f.app->Events->Subscribers();
  // Publishing to nobody is fine.
  f.app->Events->Publish(model::EventKind::kClient, "x");
}

TEST(OverviewRoutes, OpenBatchesWithWhatTheyStillTake) {
  ServerFixture f;
  f.start();
  auto& app = *f.app;
  model::Client c;
  c.Name = "Smith & Sons";
  EXPECT_TRUE(app.Clients->Put(c));
  model::Build b;
  b.Name = "Standard Windows 11";
  EXPECT_TRUE(app.Builds->Put(b));
  model::Batch count;
  count.Name = "Delivery";
  count.ClientID = c.ID;
  count.BuildID = b.ID;
  count.Mode = "count";
  count.Count = 5;
  count.Joined = 2;
  count.Active = true;
  EXPECT_TRUE(app.Batches->Put(count));
  model::Batch list = count;
  // With the ID cleared, Put stores a new batch instead of replacing the one it was copied from.
  // The same is done for the ended batch below.
  list.ID.clear();
  list.Mode = "list";
  // One second later than the other batch, so that the newest-first order checked below is
  // definite.
  list.Created = list.Created.Add(std::chrono::seconds(1));
  EXPECT_TRUE(app.Batches->Put(list));
  // The list batch still carries the copied Count of 5 and Joined of 2, which would give 3. Two
  // machines make the results differ and show that list mode counts its pre-staged machines
  // instead.
  for (const char* serial : {"L1", "L2"}) {
    model::Prestage p;
    p.Serial = serial;
    p.BatchID = list.ID;
    EXPECT_TRUE(app.Prestages->Put(p));
  }
  model::Batch ended = count;
  ended.ID.clear();
  ended.Active = false;
  EXPECT_TRUE(app.Batches->Put(ended));

  auto v = json::parse(Get(f.base + "/api/overview").body).as_object();
  const auto& open = v.at("batches").as_array();
  ASSERT_EQ(open.size(), 2u);  // the ended batch is left out; newest first
  EXPECT_EQ(open[0].at("mode"), "list");
  EXPECT_EQ(open[0].at("next"), 2);  // its pre-staged machines not yet booted
  EXPECT_EQ(open[1].at("next"), 3);  // 5 less the 2 that joined
  EXPECT_EQ(open[1].at("clientName"), "Smith & Sons");
  EXPECT_EQ(open[1].at("buildName"), "Standard Windows 11");
}

TEST(OverviewRoutes, FailedRunsStayUntilDismissed) {
  platform::ManualClock clock(kNow);
  ServerFixture f;
  core::OpenOptions o;
  o.clock = &clock;
  f.start(o);
  auto& app = *f.app;
  model::Deployment failed, done;
  failed.ComputerName = "BROKEN-1";
  failed.Status = model::DeploymentStatus::kFailed;
  failed.Message = "Apply Windows failed: DISM error 87";
  // 30 hours before 15:00 is 09:00 on the day before.
  failed.Finished = clock.Now().Add(-std::chrono::hours(30));  // yesterday's failures stay too
  done.Status = model::DeploymentStatus::kDone;
  done.Finished = clock.Now();
  EXPECT_TRUE(app.Deployments->Put(failed));
  EXPECT_TRUE(app.Deployments->Put(done));
  // Asks the server afresh on each call, so it can be used before and after every change.
  auto onBench = [&] {
    std::vector<std::string> out;
    auto v = json::parse(Get(f.base + "/api/overview").body);
    for (const auto& d : v.at("failed").as_array()) {
      out.emplace_back(d.at("computerName").as_string());
    }
    return out;
  };
  EXPECT_EQ(onBench(), std::vector<std::string>{"BROKEN-1"});
  // A run that did not fail is refused, and the refusal adds no audit entry, so only one is found
  // below.
  auto refused = PostJSON(f.base + "/api/deployments/" + done.ID + "/dismiss", "{}");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(json::parse(refused.body).at("error"), "Only a failed deployment can be taken off the bench");
  auto ok = PostJSON(f.base + "/api/deployments/" + failed.ID + "/dismiss", "{}");
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_TRUE(onBench().empty());
  EXPECT_EQ(app.Audit->Find([](const model::AuditEntry& e) { return e.Action == "dismiss failed deployment"; }).size(),
            1u);
  // Retried and failed again: back on the bench.
  clock.Advance(std::chrono::minutes(5));
  (void)app.Deployments->Update(failed.ID, [&](model::Deployment& d) -> Status {
    // Only Finished changes; the status has been failed all along. A failure that finished after
    // the dismissal is shown again. The manual clock stands still by itself, so without the five
    // minutes added above, both times would be equal.
    d.Finished = clock.Now();
    return {};
  });
  EXPECT_EQ(onBench(), std::vector<std::string>{"BROKEN-1"});
}
