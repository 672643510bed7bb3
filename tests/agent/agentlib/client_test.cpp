// The API client, Retry and Download against a loopback HTTP peer that can cut replies short.
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "agent/agentlib/http_peer.h"
#include "agentlib/client.h"
#include "agentlib/curl/curl_transport.h"
#include "testing/temp_dir.h"
#include "winsys/fake/fake_system.h"
#include "winsys/sha256.h"

using namespace olvenk;
using namespace olvenk::testing;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

// Runs the API client over the real curl transport against a loopback peer whose reply lambdas
// script each failure. Pauses go through a fake system that records them, so whole retry schedules
// can be compared exactly. The download tests look at the bytes on disk, the Range headers the
// peer received and the recorded pauses, which together show whether an attempt resumed or started
// over. Bodies come from a generator with a fixed seed, so every run sees the same data and a
// lost, doubled or misplaced block changes the content.
std::string randomBytes(std::size_t n) {
  std::mt19937 rng(42);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

std::string sha(std::string_view s) {
  winsys::Sha256 h;
  h.Update(s);
  return h.HexDigest();
}

// Byte ranges of "bytes=N-" as the server sees them.
std::size_t rangeFrom(const PeerRequest& r) {
  // Skips the six characters of "bytes=", and stoul stops at the "-": "bytes=5000-" gives 5000. A
  // request without the header counts as starting at 0.
  auto v = r.header("range");
  return v.empty() ? 0 : std::stoul(v.substr(6));
}

// Serves body honouring "Range: bytes=N-" (206 with Content-Range).
PeerReply ranged(const PeerRequest& r, const std::string& body) {
  std::size_t from = rangeFrom(r);
  if (from == 0) return PeerReply{200, "OK", {}, body};
  // A start equal to the size is refused as well, since no byte is left to send.
  if (from >= body.size()) return PeerReply{416, "Requested Range Not Satisfiable", {}, ""};
  // The end in Content-Range is inclusive: byte 5000 of a 200000-byte body gives "bytes
  // 5000-199999/200000".
  return PeerReply{206,
                   "Partial Content",
                   {"Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(body.size() - 1) + "/" +
                    std::to_string(body.size())},
                   body.substr(from)};
}

// The order of the members matters: sys is built on a folder inside dir, so dir must be
// constructed first and destroyed last.
struct Env {
  TempDir dir;
  winsys::FakeSystem sys{dir / "machine"};
  std::unique_ptr<winsys::HttpTransport> http = agentlib::NewCurlTransport();
  std::vector<milliseconds> sleeps() { return sys.Sleeps(); }
};

// Gives expected pauses in the type Sleeps() returns, so that the two vectors compare directly.
std::vector<milliseconds> secs(std::initializer_list<int> s) {
  std::vector<milliseconds> out;
  for (int v : s) out.push_back(seconds(v));
  return out;
}

}  // namespace

TEST(Client, SendsTokenAndJSONAndTurnsRefusalsIntoAPIErrors) {
  HttpPeer peer([](const PeerRequest& r) -> PeerReply {
    if (r.path == "/ok") return {200, "OK", {}, R"({"status":"ready"})"};
    if (r.path == "/refused") return {401, "Unauthorized", {}, R"({"error":"unknown or expired token"})"};
    if (r.path == "/empty") return {409, "Conflict", {}, R"({"error":"","status":"done"})"};
    return {500, "Internal Server Error", {}, "<html>boom</html>"};
  });
  Env env;
  // The extra slashes must be trimmed from the base, as the check of Server() shows.
  agentlib::Client c(env.sys, *env.http, peer.base() + "//", "tok");
  EXPECT_EQ(c.Server(), peer.base());
  std::string body = R"({"step":"disk"})";
  auto ok = c.Do("POST", "/ok", &body);
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(*ok, R"({"status":"ready"})");
  auto req = peer.requests().at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.header("authorization"), "Bearer tok");
  EXPECT_EQ(req.header("content-type"), "application/json");
  EXPECT_EQ(req.body, body);

  // The message is the JSON "error" text when there is one. The empty text of /empty and the HTML
  // of /other both fall back to the status code and reason phrase.
  struct Case {
    std::string path;
    int status;
    std::string message;
  } cases[] = {
      {"/refused", 401, "unknown or expired token"},
      {"/empty", 409, "409 Conflict"},
      {"/other", 500, "500 Internal Server Error"},
  };
  for (const auto& k : cases) {
    auto r = c.Do("GET", k.path);
    ASSERT_FALSE(r) << k.path;
    EXPECT_EQ(r.error().Message(), k.message) << k.path;
    EXPECT_EQ(agentlib::APIStatus(r.error()), k.status) << k.path;
    // The status survives wrapping.
    EXPECT_EQ(agentlib::APIStatus(Error::Wrap("plan", r.error())), k.status);
  }
  // Without a token no Authorization header goes out; a refused connection is no API error.
  agentlib::Client anon(env.sys, *env.http, peer.base());
  (void)anon.Do("GET", "/ok");
  EXPECT_EQ(peer.requests().back().header("authorization"), "");
  // Nothing is expected to listen on port 1, so the connection fails before there is any HTTP
  // status to report.
  agentlib::Client down(env.sys, *env.http, "http://127.0.0.1:1");
  auto refused = down.Do("GET", "/ok");
  ASSERT_FALSE(refused);
  EXPECT_FALSE(agentlib::APIStatus(refused.error()));
}

TEST(Retry, StopsAtRefusalsAndDoublesThePauseUpTo32Seconds) {
  // Eight attempts give seven pauses: 2, 4, 8, 16 and 32 seconds, then 32 twice more. No pause
  // follows the last attempt.
  struct Case {
    std::string name;
    // Gets the call number counted from 1, so the row mixing two statuses answers 408, 429, 408.
    std::function<Status(int call)> op;
    int calls;
    std::vector<milliseconds> sleeps;
    bool ok;
  } cases[] = {
      {"401 is final",
       [](int) -> Status { return std::unexpected(agentlib::APIError(401, "unknown or expired token")); },
       1,
       {},
       false},
      {"400 is final", [](int) -> Status { return std::unexpected(agentlib::APIError(400, "bad")); }, 1, {}, false},
      {"503 is retried", [](int) -> Status { return std::unexpected(agentlib::APIError(503, "busy")); }, 8,
       secs({2, 4, 8, 16, 32, 32, 32}), false},
      {"408 and 429 are retried",
       [](int call) -> Status { return std::unexpected(agentlib::APIError(call % 2 ? 408 : 429, "later")); }, 3,
       secs({2, 4}), false},
      {"a broken connection is retried",
       [](int call) -> Status {
         // An error without an API status is retried too: calls 1 and 2 fail, call 3 succeeds and
         // ends the loop after two pauses.
         if (call < 3) return Fail("connection reset");
         return {};
       },
       3, secs({2, 4}), true},
  };
  for (const auto& k : cases) {
    Env env;
    int calls = 0;
    // Tied to the row's name: if the name changes only in the table, that row gets eight attempts
    // and its expected three calls no longer hold.
    int attempts = k.name == "408 and 429 are retried" ? 3 : 8;
    auto st = agentlib::Retry(env.sys, attempts, seconds(2), [&] { return k.op(++calls); });
    EXPECT_EQ(bool(st), k.ok) << k.name;
    EXPECT_EQ(calls, k.calls) << k.name;
    EXPECT_EQ(env.sleeps(), k.sleeps) << k.name;
  }
}

TEST(Download, ResumesFromTheBytesOnDiskAndAppends) {
  // The 17 extra bytes keep the size from being a whole number of MiB, so the end of the body is
  // an uneven piece.
  const std::string body = randomBytes(3 * 1048576 + 17);
  const std::size_t cut = 1048576 + 300000;
  int calls = 0;
  HttpPeer peer([&](const PeerRequest& r) {
    auto rep = ranged(r, body);
    // Only the first reply is cut, after 1348576 bytes; the second request then gets the rest in
    // full.
    if (++calls == 1) rep.cutAfter = cut;
    return rep;
  });
  Env env;
  agentlib::Client c(env.sys, *env.http, peer.base(), "tok");
  auto dest = env.dir / "install.wim";
  // The expected hash is passed in capitals to show that the comparison ignores case.
  std::string upper = sha(body);
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  auto st = c.Download("/api/agent/image", dest, static_cast<std::int64_t>(body.size()), upper);
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(ReadText(dest), body);
  auto reqs = peer.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].header("range"), "");
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer tok");
  // The resume starts at the number of bytes already written, so nothing is fetched twice or left
  // out.
  EXPECT_EQ(reqs[1].header("range"), "bytes=" + std::to_string(cut) + "-");
  EXPECT_EQ(env.sleeps(), secs({1}));
}

TEST(Download, RestartsOnA200Or416AndOnAResumeAtTheWrongPlace) {
  const std::string body = randomBytes(200000);
  struct Case {
    std::string name;
    std::string held;  // what the destination holds before
    std::function<PeerReply(const PeerRequest&, int call)> reply;
    // The Range header of each request in order, empty for a start from the beginning. The second
    // row holds 200010 bytes, ten more than the body, so its first range lies past the end and
    // draws the 416.
    std::vector<std::string> ranges;
    std::vector<milliseconds> sleeps;
  } cases[] = {
      {"200 to a range request rewrites the file",
       std::string(5000, 'x'),
       [&](const PeerRequest&, int) {
         // A 200 carries the whole body whatever was asked for, so it must replace the 5000 held
         // bytes rather than follow them. One request is enough, hence no pause.
         return PeerReply{200, "OK", {}, body};
       },
       {"bytes=5000-"},
       {}},
      {"416 deletes the file and the next attempt starts over",
       std::string(body.size() + 10, 'x'),
       [&](const PeerRequest& r, int) { return ranged(r, body); },
       {"bytes=200010-", ""},
       secs({1})},
      {"206 at another offset starts over",
       std::string(5000, 'x'),
       [&](const PeerRequest& r, int call) {
         // The request asked for byte 5000, but this reply starts at 0; appending it would leave
         // the stale bytes in front of the body. Only the first call does this, and the retry
         // without a range gets a plain 200.
         if (call == 1) return PeerReply{206, "Partial Content", {"Content-Range: bytes 0-199999/200000"}, body};
         return ranged(r, body);
       },
       {"bytes=5000-", ""},
       secs({1})},
  };
  for (const auto& k : cases) {
    int calls = 0;
    HttpPeer peer([&](const PeerRequest& r) { return k.reply(r, ++calls); });
    Env env;
    agentlib::Client c(env.sys, *env.http, peer.base());
    WriteText(env.dir / "f.bin", k.held);
    auto st = c.Download("/f", env.dir / "f.bin", static_cast<std::int64_t>(body.size()), sha(body));
    ASSERT_TRUE(st) << k.name << ": " << st.error().Message();
    EXPECT_EQ(ReadText(env.dir / "f.bin"), body) << k.name;
    std::vector<std::string> ranges;
    for (const auto& r : peer.requests()) ranges.push_back(r.header("range"));
    EXPECT_EQ(ranges, k.ranges) << k.name;
    EXPECT_EQ(env.sleeps(), k.sleeps) << k.name;
  }
}

// What stays on disk depends on the failure: a hash mismatch deletes the file, a broken transfer
// or a refused token leaves the bytes already there, and a 404 creates no file.
TEST(Download, FailuresKeepNoUnverifiedFile) {
  const std::string body = randomBytes(4000);
  {
    // A hash mismatch after a complete transfer deletes the file and does not try again.
    HttpPeer peer([&](const PeerRequest& r) { return ranged(r, body); });
    Env env;
    agentlib::Client c(env.sys, *env.http, peer.base());
    // The size is right, so only the hash can make this download fail.
    auto st = c.Download("/app.msi", env.dir / "app.msi", 4000, sha("something else"));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "download of app.msi failed verification (hash mismatch)");
    EXPECT_FALSE(std::filesystem::exists(env.dir / "app.msi"));
    EXPECT_EQ(peer.requests().size(), 1u);
  }
  {
    // A server that breaks off every time: eight attempts, each resuming, pauses 1, 4, ... 49 s.
    HttpPeer peer([&](const PeerRequest& r) {
      auto rep = ranged(r, body);
      // Each attempt adds ten bytes, so the eighth asks for "bytes=70-" and the file ends at 80.
      rep.cutAfter = 10;
      return rep;
    });
    Env env;
    agentlib::Client c(env.sys, *env.http, peer.base());
    auto st = c.Download("/big", env.dir / "big", 4000, "");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "download incomplete: 80 of 4000 bytes");
    // The pause after attempt n is n * n seconds, with none after the eighth.
    EXPECT_EQ(env.sleeps(), secs({1, 4, 9, 16, 25, 36, 49}));
    EXPECT_EQ(peer.requests().back().header("range"), "bytes=70-");
    EXPECT_EQ(ReadText(env.dir / "big"), body.substr(0, 80));  // kept for a later resume
  }
  {
    // Unlike the 401 further down, a 404 uses up all eight attempts. Its error page must not end
    // up in the destination file.
    HttpPeer peer([](const PeerRequest&) { return PeerReply{404, "Not Found", {}, "404 page not found\n"}; });
    Env env;
    agentlib::Client c(env.sys, *env.http, peer.base());
    auto st = c.Download("/missing", env.dir / "m", 0, "");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "download /missing: 404 Not Found");
    EXPECT_EQ(peer.requests().size(), 8u);
    EXPECT_FALSE(std::filesystem::exists(env.dir / "m"));
  }
  {
    // A refused token stops at once, as an API error the caller can tell apart; the bytes already
    // there stay.
    HttpPeer peer([](const PeerRequest&) {
      return PeerReply{401, "Unauthorized", {}, R"({"error":"unknown or expired token"})"};
    });
    Env env;
    WriteText(env.dir / "part", "held");
    agentlib::Client c(env.sys, *env.http, peer.base(), "old-token");
    auto st = c.Download("/api/agent/image", env.dir / "part", 4000, "");
    ASSERT_FALSE(st);
    // The text is built from the path and the status line; the JSON "error" text that Do would
    // report does not appear.
    EXPECT_EQ(st.error().Message(), "download /api/agent/image: 401 Unauthorized");
    // The status can still be read although the message names the download, so a caller can tell a
    // refused token from a broken transfer.
    EXPECT_EQ(agentlib::APIStatus(st.error()), 401);
    EXPECT_EQ(peer.requests().size(), 1u);
    EXPECT_EQ(env.sleeps(), secs({}));
    EXPECT_EQ(ReadText(env.dir / "part"), "held");
  }
}

TEST(Download, ReportsProgressAtMostEveryTwoSeconds) {
  const std::string body = randomBytes(3 * 1048576);
  HttpPeer peer([&](const PeerRequest& r) {
    auto rep = ranged(r, body);
    // The peer stops after the first MiB for 2.1 seconds, just over the two-second interval, so
    // that one report falls due when data flows again.
    rep.pauseAt = 1048576;
    rep.pauseMs = 2100;
    return rep;
  });
  Env env;
  agentlib::Client c(env.sys, *env.http, peer.base());
  std::vector<std::pair<std::int64_t, std::int64_t>> calls;
  auto st = c.Download("/f", env.dir / "f", static_cast<std::int64_t>(body.size()), sha(body),
                       [&](std::int64_t have, std::int64_t total) { calls.emplace_back(have, total); });
  ASSERT_TRUE(st) << st.error().Message();
  // Exactly one call means there is no report at the start and no extra one at the end. It comes
  // with data received after the pause, so its count is already above 1 MiB.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_GT(calls[0].first, 1048576);
  EXPECT_EQ(calls[0].second, static_cast<std::int64_t>(body.size()));
}

TEST(FileSHA256, HashesTheWholeFile) {
  TempDir dir;
  WriteText(dir / "f", "abc");
  // The well-known SHA-256 test value for "abc", which checks the digest independently of the
  // sha() helper used by the other tests.
  EXPECT_EQ(*agentlib::FileSHA256(dir / "f"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A file that cannot be opened is an error, not the hash of empty input.
  EXPECT_FALSE(agentlib::FileSHA256(dir / "missing"));
}
