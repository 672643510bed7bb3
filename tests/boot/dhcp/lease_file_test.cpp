// Leases kept across restarts: the file's text, damaged files, and the responder writing it.
#include <chrono>
#include <thread>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "base/strings.h"
#include "boot/dhcp/lease_file.h"
#include "boot/dhcp/limits.h"
#include "boot/dhcp/messages.h"
#include "boot/dhcp/server.h"
#include "platform/files.h"
#include "testing/temp_dir.h"

namespace olvenk::dhcp {
namespace {

using namespace std::string_literals;
using olvenk::testing::ReadText;
using olvenk::testing::TempDir;
using olvenk::testing::WriteText;

// The result of Parse is dereferenced unchecked, so the text must be a valid address literal.
IPv4 ip(const char* text) { return *IPv4::Parse(text); }

// The order here is the order of the lines in the encoded text. The second hardware address has 16
// bytes, the longest the file takes; one of 17 is refused further down.
const std::vector<Lease> kTwo = {{"52:54:00:12:34:56", ip("192.0.2.100"), 1700000060},
                                 {"01:02:03:04:05:06:07:08:09:0a:0b:0c:0d:0e:0f:10", ip("192.0.2.101"), 1700003600}};

TEST(LeaseFile, TextRoundTrips) {
  const std::string text = EncodeLeases(kTwo);
  // Comparing the whole text fixes the column order, the expiry as plain Unix seconds and the
  // final newline. Decoding the same text below also shows that the header line is passed over.
  EXPECT_EQ(text, std::string(msg::kLeaseFileHeader) +
                      "\n1700000060 52:54:00:12:34:56 192.0.2.100\n"
                      "1700003600 01:02:03:04:05:06:07:08:09:0a:0b:0c:0d:0e:0f:10 192.0.2.101\n");
  EXPECT_EQ(DecodeLeases(text), kTwo);
  // An empty text is a valid empty list, whereas text that lacks its last newline is an error.
  EXPECT_EQ(DecodeLeases(""), std::vector<Lease>{});
  // Blank lines and comments are passed over.
  EXPECT_EQ(DecodeLeases("\n# note\n1700000060 52:54:00:12:34:56 192.0.2.100\n")->size(), 1u);
}

TEST(LeaseFile, ADamagedLineDamagesTheFile) {
  const std::string good = "1700000060 52:54:00:12:34:56 192.0.2.100\n";
  const std::string seventeenBytes = MACText(std::string(17, '\x01'));  // one more than chaddr holds
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"1700000060 52:54:00:12:34:56\n", "line 1: not a lease (expiry, MAC, address)"},
      {"soon 52:54:00:12:34:56 192.0.2.100\n", "line 1: not a lease (expiry, MAC, address)"},
      {"1700000060 52:54:00:12:34:5G 192.0.2.100\n", "line 1: not a lease (expiry, MAC, address)"},
      {"1700000060 52-54-00-12-34-56 192.0.2.100\n", "line 1: not a lease (expiry, MAC, address)"},
      {"1700000060 52:54:00:12:34:56 192.0.2.300\n", "line 1: not a lease (expiry, MAC, address)"},
      {"1700000060 52:54:00:12:34:56 192.0.2.100 x\n", "line 1: not a lease (expiry, MAC, address)"},
      {"1 " + seventeenBytes + " 192.0.2.100\n", "line 1: not a lease (expiry, MAC, address)"},
      {good + "\n1700000061 52:54:00:12:34:56 192.0.2.101\n", "line 3: a second lease for 52:54:00:12:34:56"},
      {good + "1700000061 52:54:00:12:34:57 192.0.2.100\n", "line 2: 192.0.2.100 is leased twice"},
      // Cut in the last address: "192.0.2.10" would read as another address.
      {good + "1700000061 52:54:00:12:34:57 192.0.2.10", "line 2: cut off before its end"},
  };
  for (const auto& c : cases) {
    auto got = DecodeLeases(c.text);
    // Asserted, not expected, because error() below is meaningful only when decoding failed.
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().Message(), c.error) << c.text;
  }
}

TEST(LeaseFile, LoadFallsBackToTheCopy) {
  TempDir dir;
  const std::string path = dir / "dhcp.leases", bak = path + ".bak";
  EXPECT_EQ(LoadLeaseFile(path), std::vector<Lease>{});  // nothing saved yet

  // Two saves with different contents leave one lease in the copy and two in the file itself, so
  // each load below shows by its result which of them was read.
  ASSERT_TRUE(SaveLeaseFile(path, {kTwo[0]}));
  ASSERT_TRUE(SaveLeaseFile(path, kTwo));  // the first version is now the copy
  EXPECT_EQ(LoadLeaseFile(path), kTwo);
  EXPECT_EQ(DecodeLeases(ReadText(bak)), std::vector<Lease>{kTwo[0]});

  WriteText(path, "garbage");
  EXPECT_EQ(LoadLeaseFile(path), std::vector<Lease>{kTwo[0]});
  // A missing file with a copy beside it loads the copy; the empty list at the top came from
  // having neither.
  ASSERT_TRUE(platform::Remove(path));
  EXPECT_EQ(LoadLeaseFile(path), std::vector<Lease>{kTwo[0]});

  // With both damaged, the error is about the main file, not the copy. "garbage" has no newline,
  // so it is reported as cut off before its fields are looked at.
  WriteText(path, "garbage");
  WriteText(bak, "more garbage");
  auto damaged = LoadLeaseFile(path);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().Message(), path + ": line 1: cut off before its end");
}

// The responder over a lease file, with its own clock.
struct KeptLeases : ::testing::Test {
  // Declared before path, whose initialiser uses it: members are initialised in the order they are
  // declared.
  TempDir dir;
  const std::string path = dir / "dhcp.leases";
  platform::ManualClock clock{Time::FromUnix(1'700'000'000)};
  // The responder's Logf writes here through the fixture, so a responder must not outlive it; each
  // test holds its own in a local pointer.
  std::vector<std::string> logged;
  // The pool has just two addresses, so a third client gets nothing while both leases run.
  const DHCPConfig cfg{.ServerIP = ip("192.0.2.1"),
                       .Mode = "full",
                       .PoolStart = ip("192.0.2.100"),
                       .PoolEnd = ip("192.0.2.101"),
                       .Lease = std::chrono::minutes(30)};

  // KeepLeases comes last because it reads the file at once and may log: Logf must be set by then
  // for a damaged file to show up in logged.
  std::unique_ptr<DHCPServer> open() {
    auto s = std::make_unique<DHCPServer>(clock);
    s->Logf = [this](const std::string& line) { logged.push_back(line); };
    s->SetConfig(cfg);
    s->KeepLeases(path);
    return s;
  }
  // Sends a REQUEST with no DISCOVER before it, from a client whose six hardware address bytes are
  // all mac; 'a' gives 61:61:61:61:61:61. Returns the address handed out, or nullopt when there is
  // no answer.
  static std::optional<IPv4> ask(DHCPServer& s, char mac, std::uint8_t type = kRequest) {
    Packet p;
    p.Op = 1;
    p.HType = 1;
    p.HLen = 6;
    p.CHAddr = std::string(6, mac);
    p.Options[53] = std::string(1, static_cast<char>(type));
    p.Options[60] = "PXEClient:Arch:00000:UNDI:002001";
    auto r = s.Respond(p, 67, std::nullopt);
    return r ? std::optional(r->YIAddr) : std::nullopt;
  }
};

TEST_F(KeptLeases, ARestartedResponderKeepsEveryLease) {
  {
    auto s = open();
    ASSERT_EQ(ask(*s, 'a'), ip("192.0.2.100"));
  }  // a stop writes what is pending
  auto s = open();
  // b asks before a does: a responder that had forgotten a's lease would give b 192.0.2.100.
  EXPECT_EQ(ask(*s, 'b'), ip("192.0.2.101"));
  EXPECT_EQ(ask(*s, 'c'), std::nullopt);  // a's address stays a's
  EXPECT_EQ(ask(*s, 'a'), ip("192.0.2.100"));
  // With its expiry: after the half hour, a's address is free for c.
  clock.Advance(std::chrono::minutes(31));
  // The old responder must be gone before open() reads the file. A plain s = open() would build
  // the new one first, and the old one would write its leases too late.
  s.reset();
  s = open();
  EXPECT_EQ(ask(*s, 'c'), ip("192.0.2.100"));
  EXPECT_TRUE(logged.empty()) << logged.front();
}

TEST_F(KeptLeases, WrittenInTheBackgroundWhileRunning) {
  auto s = open();
  ASSERT_TRUE(ask(*s, 'a'));
  EXPECT_FALSE(platform::Exists(path));  // not on the answer path
  const std::string want = MACText(std::string(6, 'a')) + " 192.0.2.100";
  // The deadline uses real time: the manual clock stands still in this test, and the background
  // write has to come regardless.
  const auto until = std::chrono::steady_clock::now() + 5 * kLeaseSaveEvery;
  while (!platform::Exists(path) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(platform::Exists(path)) << "no write within " << 5 * kLeaseSaveEvery.count() << " ms";
  EXPECT_TRUE(Contains(ReadText(path), want)) << ReadText(path);
}

TEST_F(KeptLeases, ADamagedFileIsLoggedAndTheResponderBeginsEmpty) {
  WriteText(path, "1700000060 52:54:00:12:34:56 192.0.2.100\nnonsense\n");
  auto s = open();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0],
            fmt::format(fmt::runtime(msg::kLeasesUnreadable), path + ": line 2: not a lease (expiry, MAC, address)"));
  EXPECT_EQ(ask(*s, 'a'), ip("192.0.2.100"));
  ASSERT_TRUE(s->SaveLeases());
  EXPECT_EQ(DecodeLeases(ReadText(path))->size(), 1u);
  EXPECT_EQ(ReadText(path + ".bak").substr(0, 10), "1700000060");  // the damaged file, for a closer look
}

TEST_F(KeptLeases, AFailedWriteIsLoggedOnceAndRetried) {
  const std::string missing = dir / "gone/dhcp.leases";
  auto s = std::make_unique<DHCPServer>(clock);
  s->Logf = [this](const std::string& line) { logged.push_back(line); };
  s->SetConfig(cfg);
  // The directory does not exist yet, which is what makes the saves below fail.
  s->KeepLeases(missing);
  ASSERT_TRUE(ask(*s, 'a'));
  EXPECT_FALSE(s->SaveLeases());
  // A second lease gives the next save something new to write, yet its failure adds no second log
  // line.
  ASSERT_TRUE(ask(*s, 'b'));
  EXPECT_FALSE(s->SaveLeases());
  EXPECT_EQ(logged.size(), 1u);
  ASSERT_TRUE(platform::MkdirAll(dir / "gone", 0755));
  EXPECT_TRUE(s->SaveLeases());
  // Both leases arrive, so a failed save does not lose what it could not write.
  EXPECT_EQ(DecodeLeases(ReadText(missing))->size(), 2u);
}

}  // namespace
}  // namespace olvenk::dhcp
