// The responder's decisions: who is answered, on which port, in which mode, with what.
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "boot/dhcp/messages.h"
#include "boot/dhcp/server.h"
#include "platform/clock.h"

namespace olvenk::dhcp {
namespace {

using namespace std::string_literals;

// The parse result is dereferenced unchecked, so pass well-formed literals here.
IPv4 ip(const char* text) { return *IPv4::Parse(text); }

// Builds a request as PXE firmware would broadcast it, with one field or option left for each test
// to vary. Hops and Secs are nonzero so that a reply which merely copied them would show. A type
// of 0 still writes option 53, with a zero byte in it. The MAC literals need their s suffix,
// because the default one has a 00 as its third byte and a plain C string would end there.
Packet pxe(std::uint8_t type, std::uint16_t arch = 0, std::string mac = "\x52\x54\x00\x12\x34\x56"s) {
  Packet p;
  p.Op = 1;
  p.HType = 1;
  p.HLen = 6;
  p.Hops = 3;
  p.Secs = 9;
  p.XID = 0xabcdef01;
  p.Flags = 0x8000;
  p.CHAddr = std::move(mac);
  p.Options[53] = std::string(1, static_cast<char>(type));
  // The vendor class says Arch:00000 whatever arch is passed, so the tests vary the architecture
  // through option 93 alone.
  p.Options[60] = "PXEClient:Arch:00000:UNDI:002001";
  // The architecture goes out as two bytes, high byte first: 7 becomes 00 07 and 16 becomes 00 10.
  p.Options[93] = std::string{static_cast<char>(arch >> 8), static_cast<char>(arch & 0xff)};
  return p;
}

// Drives the server without sockets: requests go straight into Respond, reports collect in events,
// and time stands still until a test advances the clock. The clock is declared before the server
// because the server's constructor takes it and members are initialised in declaration order.
struct Responder : ::testing::Test {
  platform::ManualClock clock{Time::FromUnix(1'700'000'000)};
  DHCPServer server{clock};
  std::vector<Event> events;
  DHCPConfig cfg{.ServerIP = ip("192.0.2.1"), .HTTPPort = 8080, .Mode = "proxy"};

  void SetUp() override {
    server.OnEvent = [this](const Event& e) { events.push_back(e); };
    server.SetConfig(cfg);
  }
  // Replaces the whole configuration, not just the fields a test names. A field left out of c
  // takes its default, so HTTPPort is no longer 8080 unless c sets it. Keeping cfg in step lets a
  // test change one field and apply it again.
  void configure(const DHCPConfig& c) {
    cfg = c;
    server.SetConfig(c);
  }
  // The default src is a present but value-initialised address. That is a different case from
  // std::nullopt, which stands for a source that is not known.
  std::optional<Packet> respond(const Packet& req, int port = 67, std::optional<UDPAddr> src = UDPAddr{}) {
    return server.Respond(req, port, src);
  }
};

TEST_F(Responder, ProxyOfferCarriesBootOptionsInOrder) {
  auto req = pxe(kDiscover);
  // A type byte of 00 followed by sixteen characters, 17 bytes in all. Without the s suffix the
  // string would end at the leading zero and be empty.
  req.Options[97] = "\x00uuid-of-16-bytes"s;
  auto r = respond(req);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Op, 2);
  EXPECT_EQ(r->XID, req.XID);
  EXPECT_EQ(r->Flags, 0x8000);
  // The request carried 3 hops and 9 seconds, so the zeros here and below show that the reply sets
  // these fields afresh while XID, Flags and CHAddr are echoed.
  EXPECT_EQ(r->Hops, 0);
  EXPECT_EQ(r->Secs, 0);
  EXPECT_EQ(r->CHAddr, req.CHAddr);
  EXPECT_EQ(r->YIAddr.v, 0u);
  EXPECT_EQ(r->SIAddr, ip("192.0.2.1"));
  EXPECT_EQ(r->SName, "192.0.2.1");
  EXPECT_EQ(r->File, "undionly.kpxe");
  // The order is part of the contract, not just the set of options. The client's option 97 is
  // echoed between 60 and 43.
  EXPECT_EQ(r->Order(), (std::vector<std::uint8_t>{53, 54, 60, 97, 43, 66, 67}));
  EXPECT_EQ(r->Options.at(53), "\x02");
  EXPECT_EQ(r->Options.at(54), "\xc0\x00\x02\x01"s);
  EXPECT_EQ(r->Options.at(60), "PXEClient");
  EXPECT_EQ(r->Options.at(97), req.Options.at(97));
  // Sub-option 6 with length 1 and value 8, closed by the ff end marker.
  EXPECT_EQ(r->Options.at(43), "\x06\x01\x08\xff");
  EXPECT_EQ(r->Options.at(66), "192.0.2.1");
  EXPECT_EQ(r->Options.at(67), "undionly.kpxe");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Kind, "proxy");
  EXPECT_EQ(events[0].MAC, "52:54:00:12:34:56");
  EXPECT_EQ(events[0].Arch, "bios");
  EXPECT_EQ(events[0].File, "undionly.kpxe");

  // Without option 97 the order closes up.
  EXPECT_EQ(respond(pxe(kDiscover, 7))->Order(), (std::vector<std::uint8_t>{53, 54, 60, 43, 66, 67}));
}

// Runs a table of requests through one server. The same client appears in each row, so leases made
// by earlier full-mode rows are still there for later ones.
TEST_F(Responder, MessageTypesAnsweredPerPortAndMode) {
  const std::string ours = "\xc0\x00\x02\x01"s, other = "\xc0\x00\x02\x09"s;
  struct Case {
    const char* mode;
    int port;
    std::uint8_t type;
    std::uint8_t reply;         // 0: no answer
    // The empty default lets most rows leave the server identifier out.
    std::string serverID = {};  // option 54 of the request; empty: none
  };
  // The port and the mode both matter. An INFORM shows it best: in proxy mode it gets nothing on
  // port 67 and an ACK on 4011, while full mode on port 67 answers it with an OFFER. A DISCOVER is
  // offered on port 67 and ignored on 4011 in both modes.
  const Case cases[] = {
      {"proxy", 67, kDiscover, kOffer},
      {"proxy", 67, kRequest, kAck},
      {"proxy", 67, kRelease, 0},
      {"proxy", 67, kInform, 0},
      {"proxy", 67, 0, 0},
      {"proxy", 4011, kDiscover, 0},
      {"proxy", 4011, kRequest, kAck},
      {"proxy", 4011, kInform, kAck},
      {"full", 67, kDiscover, kOffer},
      {"full", 67, kRequest, kAck},
      {"full", 67, kInform, kOffer},
      {"full", 4011, kDiscover, 0},
      {"full", 4011, kRequest, kAck},
      // A REQUEST that names another server took that server's offer: it is left to that server,
      // in either mode. One that names us, or names nobody in four bytes, is ours.
      {"proxy", 67, kRequest, 0, other},
      {"full", 67, kRequest, 0, other},
      {"proxy", 67, kRequest, kAck, ours},
      {"full", 67, kRequest, kAck, ours},
      {"proxy", 67, kRequest, kAck, "\xc0\x00\x02"s},
      // Only a REQUEST is bound to a server; the boot-server port is asked directly.
      {"proxy", 67, kDiscover, kOffer, other},
      {"proxy", 4011, kRequest, kAck, other},
  };
  for (const auto& c : cases) {
    // Proxy rows get a pool too, so a zero address in their replies comes from the mode and not
    // from having nothing to lease.
    configure(
        {.ServerIP = ip("192.0.2.1"), .Mode = c.mode, .PoolStart = ip("192.0.2.100"), .PoolEnd = ip("192.0.2.199")});
    auto req = pxe(c.type);
    if (!c.serverID.empty()) req.Options[54] = c.serverID;
    // Clearing here makes the event count below belong to this row alone.
    events.clear();
    auto r = respond(req, c.port);
    std::string what = std::string(c.mode) + " port " + std::to_string(c.port) + " type " + std::to_string(c.type) +
                       (c.serverID.empty() ? "" : " with a server identifier");
    ASSERT_EQ(r.has_value(), c.reply != 0) << what;
    // Messages that are not answered are not reported either.
    EXPECT_EQ(events.size(), r ? 1u : 0u) << what;
    if (!r) continue;
    EXPECT_EQ(r->MsgType(), c.reply) << what;
    // Addresses are handed out only on port 67 in full mode.
    EXPECT_EQ(r->YIAddr.v == 0, !(c.port == 67 && std::string(c.mode) == "full")) << what;
  }
}

// These requests are dropped silently. The final check on events separates them from the refusals
// in IgnoredRequestsSayWhy, which are reported.
TEST_F(Responder, NothingForNonPXEOrWithoutServerAddress) {
  auto plain = pxe(kDiscover);
  // Without the vendor class this is an ordinary DHCP client, which is not the responder's
  // business.
  plain.Options.erase(60);
  EXPECT_FALSE(respond(plain));
  auto reply = pxe(kDiscover);
  // Op 2 marks a server's reply, which must not be answered as if a client had sent it.
  reply.Op = 2;
  EXPECT_FALSE(respond(reply));
  // The pool is complete, so the absent server address is what prevents an answer.
  configure({.Mode = "full", .PoolStart = ip("192.0.2.100"), .PoolEnd = ip("192.0.2.199")});
  EXPECT_FALSE(respond(pxe(kDiscover)));
  EXPECT_TRUE(events.empty());
}

// Here the request does come from a PXE client, so each refusal leaves one event with its reason,
// the MAC and the architecture for the operator to see.
TEST_F(Responder, IgnoredRequestsSayWhy) {
  EXPECT_FALSE(respond(pxe(kDiscover, 6)));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Kind, "ignored");
  EXPECT_EQ(events[0].Detail, msg::kUnsupportedArch);
  EXPECT_EQ(events[0].Arch, "efi-ia32");

  configure({.ServerIP = ip("192.0.2.1"), .Mode = "proxy", .AllowedNets = {*IPv4Net::Parse("10.0.0.0/8")}});
  events.clear();
  EXPECT_FALSE(respond(pxe(kRequest), 4011, UDPAddr{ip("192.0.2.50"), 4011}));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Detail, msg::kOutsideNetworks);
  EXPECT_EQ(events[0].MAC, "52:54:00:12:34:56");
  // Inside a network, from a client without an address yet, or from an unknown source: answered.
  EXPECT_TRUE(respond(pxe(kRequest), 4011, UDPAddr{ip("10.9.8.7"), 4011}));
  EXPECT_TRUE(respond(pxe(kDiscover), 67, UDPAddr{ip("0.0.0.0"), 68}));
  EXPECT_TRUE(respond(pxe(kDiscover), 67, std::nullopt));
}

// Firmware with architecture 7 is sent ipxe.efi. Once that runs, it asks DHCP again, and option 77
// is how the responder tells the two apart. Without the distinction iPXE would be handed itself
// over and over.
TEST_F(Responder, IPXEGetsTheStartScriptOverHTTP) {
  auto req = pxe(kDiscover, 7);
  req.Options[77] = "iPXE";
  auto r = respond(req);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->File, "http://192.0.2.1:8080/boot/ipxe/start?mac=52:54:00:12:34:56");
  // The URL already names the host and port, so neither the server name field nor option 66 is
  // filled in.
  EXPECT_EQ(r->SName, "");
  EXPECT_EQ(r->Options.count(66), 0u);
  EXPECT_EQ(r->Options.at(67), r->File);
}

// The pool has three addresses, but the first is the server's own, so two clients fit. They take
// .101 and .102, and the third is turned away with the pool-full reason.
TEST_F(Responder, FullModeLeasesFromThePool) {
  configure({.ServerIP = ip("192.0.2.100"),
             .Mode = "full",
             .PoolStart = ip("192.0.2.100"),
             .PoolEnd = ip("192.0.2.102"),
             .Mask = ip("255.255.255.0"),
             .Router = ip("192.0.2.254"),
             .DNS = {ip("192.0.2.53"), ip("198.51.100.53")}});
  auto first = respond(pxe(kDiscover, 0, "\x01\x01\x01\x01\x01\x01"s));
  ASSERT_TRUE(first);
  // The pool starts at the server's own address, which is skipped.
  EXPECT_EQ(first->YIAddr, ip("192.0.2.101"));
  // The lease options 51, 1, 3 and 6 go between the server identifier and the vendor class. The
  // boot options after them keep the order they have in proxy mode.
  EXPECT_EQ(first->Order(), (std::vector<std::uint8_t>{53, 54, 51, 1, 3, 6, 60, 43, 66, 67}));
  // 0x0e10 is 3600.
  EXPECT_EQ(first->Options.at(51), "\x00\x00\x0e\x10"s);  // a zero lease is announced as one hour
  EXPECT_EQ(first->Options.at(1), "\xff\xff\xff\x00"s);
  EXPECT_EQ(first->Options.at(3), "\xc0\x00\x02\xfe"s);
  EXPECT_EQ(first->Options.at(6), "\xc0\x00\x02\x35\xc6\x33\x64\x35"s);
  EXPECT_EQ(events.back().Kind, "full");

  // The same client keeps its address, also after a configuration change.
  auto again = respond(pxe(kRequest, 0, "\x01\x01\x01\x01\x01\x01"s));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->YIAddr, ip("192.0.2.101"));
  EXPECT_EQ(again->MsgType(), kAck);

  EXPECT_EQ(respond(pxe(kDiscover, 0, "\x02\x02\x02\x02\x02\x02"s))->YIAddr, ip("192.0.2.102"));
  // .100 belongs to the server, and .101 and .102 are held by the first two clients.
  EXPECT_FALSE(respond(pxe(kDiscover, 0, "\x03\x03\x03\x03\x03\x03"s)));
  EXPECT_EQ(events.back().Kind, "ignored");
  EXPECT_EQ(events.back().Detail, msg::kPoolFull);
  EXPECT_EQ(events.back().MAC, "03:03:03:03:03:03");
}

// Calls lease directly with c, so the pool can change between calls without SetConfig. What
// clients already hold carries over from one call to the next, which is why the order of these
// checks matters.
TEST_F(Responder, LeaseEdges) {
  DHCPConfig c{.ServerIP = ip("10.0.0.1"), .Mode = "full", .Lease = std::chrono::minutes(90)};
  // No pool, or half of one: every client is "full".
  EXPECT_FALSE(server.lease("\x01"s, c, true));
  c.PoolStart = ip("10.0.0.10");
  EXPECT_FALSE(server.lease("\x01"s, c, true));
  // A pool at the top of the address space ends there instead of wrapping to 0.0.0.0.
  c.PoolStart = ip("255.255.255.254");
  c.PoolEnd = ip("255.255.255.255");
  EXPECT_EQ(server.lease("\x01"s, c, true), ip("255.255.255.254"));
  EXPECT_EQ(server.lease("\x02"s, c, true), ip("255.255.255.255"));
  EXPECT_FALSE(server.lease("\x03"s, c, true));
  // A reversed pool is empty, for clients old and new.
  c.PoolStart = ip("10.0.0.20");
  c.PoolEnd = ip("10.0.0.10");
  EXPECT_FALSE(server.lease("\x04"s, c, true));
  EXPECT_FALSE(server.lease("\x01"s, c, true));

  c.PoolStart = ip("255.255.255.254");
  c.PoolEnd = ip("255.255.255.255");
  configure(c);
  auto r = respond(pxe(kDiscover, 0, "\x01"s));
  ASSERT_TRUE(r);
  // 90 minutes: 0x15 * 256 + 0x18 = 5376 + 24 = 5400.
  EXPECT_EQ(r->Options.at(51), "\x00\x00\x15\x18"s);  // 5400 s
  // Neither a mask nor DNS servers are configured, so options 1 and 6 are left out rather than
  // sent empty.
  EXPECT_EQ(r->Options.count(1), 0u);
  EXPECT_EQ(r->Options.count(6), 0u);
}

// With a single address, one client being served means the other is refused, so each step shows
// who holds it. A DISCOVER gives a short hold and a REQUEST gives the full lease.
TEST_F(Responder, OffersLapseLeasesExpireAndRequestsRenew) {
  // One address, a lease of ten minutes.
  configure({.ServerIP = ip("192.0.2.1"),
             .Mode = "full",
             .PoolStart = ip("192.0.2.100"),
             .PoolEnd = ip("192.0.2.100"),
             .Lease = std::chrono::minutes(10)});
  const std::string a = "\x0a\x0a\x0a\x0a\x0a\x0a"s, b = "\x0b\x0b\x0b\x0b\x0b\x0b"s;
  // No value means the server stayed silent, which in this test means that the other client holds
  // the address.
  auto addressFor = [&](const std::string& mac, std::uint8_t type) -> std::optional<IPv4> {
    auto r = respond(pxe(type, 0, mac));
    return r ? std::optional(r->YIAddr) : std::nullopt;
  };
  using std::chrono::seconds;
  struct Step {
    seconds after;  // since the previous step
    const std::string* mac;
    std::uint8_t type;
    bool gets;
  };
  // In seconds from the start: a is offered the address at 0, b is refused at 59 and offered it at
  // 61. b's REQUEST at 62 leases it until 662, so a is refused at 661. b renews in that same
  // second, which moves the end to 1261: a is refused at 1260 and served at 1262.
  const Step steps[] = {
      {seconds(0), &a, kDiscover, true},  // offered to a and held for it
      {seconds(59), &b, kDiscover, false},
      {seconds(2), &b, kDiscover, true},  // a never asked for it: the hold has lapsed
      {seconds(1), &b, kRequest, true},   // b leases it for ten minutes
      {seconds(599), &a, kDiscover, false},
      {seconds(0), &b, kRequest, true},  // renewed: ten minutes from now
      {seconds(599), &a, kDiscover, false},
      {seconds(2), &a, kDiscover, true},  // b's lease ran out
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    clock.Advance(steps[i].after);
    // Each step builds on the state left by the ones before it, so when several fail, start with
    // the first.
    EXPECT_EQ(addressFor(*steps[i].mac, steps[i].type).has_value(), steps[i].gets) << "step " << i;
  }
}

// The relay needs its own address back in the reply, and the server needs it to know where to send
// that reply. The client's current address is returned as well.
TEST_F(Responder, RelayedRequestKeepsTheRelayAddress) {
  auto req = pxe(kDiscover);
  req.GIAddr = ip("10.1.2.1");
  req.CIAddr = ip("10.1.2.77");
  auto r = respond(req);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->GIAddr, ip("10.1.2.1"));
  EXPECT_EQ(r->CIAddr, ip("10.1.2.77"));
}

// The application's side of the Secure Boot path: one image, and who is wanted.
struct FakePolicy : SecureBootPolicy {
  // An empty optional means there is no image to boot, which is different from a machine that is
  // not wanted.
  std::optional<std::string> image = "img1";
  std::function<bool(const std::string&)> wanted = [](const std::string&) { return true; };
  std::vector<std::string> asked;
  std::optional<std::string> LoaderImage() override { return image; }
  bool Wanted(const std::string& mac) override {
    // Recorded before the answer is worked out, so refused machines count as asked too.
    asked.push_back(mac);
    return wanted(mac);
  }
};

// Adds the policy to the plain fixture. The test and the server share the same object, so a test
// can change the image or the answer after the server has been set up.
struct SecureBootResponder : Responder {
  std::shared_ptr<FakePolicy> policy = std::make_shared<FakePolicy>();
  void SetUp() override {
    // GoogleTest calls just the overriding SetUp, so the event hook and base configuration have to
    // be requested explicitly.
    Responder::SetUp();
    server.SecureBoot = policy;
    cfg.SecureBootPath = true;
    server.SetConfig(cfg);
  }
};

// Architectures 7 and 9 both count as x64 UEFI firmware and get the boot manager from the image's
// own directory. Other firmware, and iPXE even on x64, is served as if the path were off.
TEST_F(SecureBootResponder, UEFIFirmwareGetsTheBootManagerAndItsBCD) {
  struct Case {
    std::uint16_t arch;
    bool ipxe;
    const char* file;
  } cases[] = {
      {7, false, "sb/img1/bootx64.efi"},
      {9, false, "sb/img1/bootx64.efi"},
      {7, true, "http://192.0.2.1:8080/boot/ipxe/start?mac=52:54:00:12:34:03"},  // iPXE keeps its path
      {0, false, "undionly.kpxe"},
      {11, false, "ipxe-arm64.efi"},
      {16, false, "ipxe.efi"},
  };
  char n = 0;
  for (const auto& c : cases) {
    // The last MAC byte runs from 01 to 06, so each row is a new machine and no earlier admission
    // can answer for it. The third row's URL therefore ends in 03.
    auto req = pxe(kDiscover, c.arch, "\x52\x54\x00\x12\x34"s + ++n);
    if (c.ipxe) req.Options[77] = "iPXE";
    auto r = respond(req);
    ASSERT_TRUE(r) << c.arch;
    EXPECT_EQ(r->File, c.file) << c.arch;
    // The expected file name decides which rows should carry the Secure Boot extras.
    const bool sb = std::string(c.file).starts_with("sb/");
    EXPECT_EQ(r->Options.count(252), sb ? 1u : 0u) << c.arch;
    if (!sb) continue;
    EXPECT_EQ(r->Order(), (std::vector<std::uint8_t>{53, 54, 60, 43, 66, 67, 252}));
    // The same sb/img1 directory as the boot file, but written with backslashes and a leading one.
    // Both paths carry the image's name, so they have to change together.
    EXPECT_EQ(r->Options.at(252), "\\sb\\img1\\Boot\\BCD");
    EXPECT_EQ(r->Options.at(66), "192.0.2.1");
    EXPECT_EQ(r->SName, "192.0.2.1");
    EXPECT_EQ(events.back().File, "sb/img1/bootx64.efi");
  }
  // Only UEFI x64 firmware was asked about.
  EXPECT_EQ(policy->asked, (std::vector<std::string>{"52:54:00:12:34:01", "52:54:00:12:34:02"}));

  // No image for the path, or the path off: iPXE as before, and nobody is asked.
  policy->asked.clear();
  // The policy would still say yes to any machine. The missing image alone sends the firmware back
  // to iPXE.
  policy->image.reset();
  EXPECT_EQ(respond(pxe(kDiscover, 7))->File, "ipxe.efi");
  policy->image = "img1";
  // The image is back by now, so this checks the switch by itself.
  cfg.SecureBootPath = false;
  configure(cfg);
  EXPECT_EQ(respond(pxe(kDiscover, 7))->File, "ipxe.efi");
  EXPECT_TRUE(policy->asked.empty());
}

// A yes from the policy admits a machine for the rest of that boot. Repeated DISCOVERs and the
// REQUESTs that follow use the admission, while a DISCOVER after a REQUEST counts as a new boot. A
// refusal is not remembered.
TEST_F(SecureBootResponder, AMachineIsAskedForOncePerBoot) {
  const std::string a = "\x0a\x0a\x0a\x0a\x0a\x0a"s;
  bool want = true;
  // Captures want by reference, so each step can set the answer in advance.
  policy->wanted = [&](const std::string&) { return want; };
  struct Step {
    const char* what;
    std::chrono::seconds after;
    const char* mode;
    int port;
    std::uint8_t type;
    // Rows that expect a reply without a question have this set to false. A needless question
    // would then cost the machine its reply as well as show up in asked.
    bool want;           // the policy's answer, should it be asked
    bool asked;          // whether it is
    std::uint8_t reply;  // 0: none
  };
  using std::chrono::seconds;
  // The full-mode rows show that the REQUEST ends a boot, not the time passed: one second after
  // it, a DISCOVER asks again. The row after that is refused no longer, at the same instant,
  // because the policy now says yes. In the last row 121 seconds have passed since the admission,
  // so even a REQUEST has to ask.
  const Step steps[] = {
      {"proxy boot: DISCOVER asks", seconds(0), "proxy", 67, kDiscover, true, true, kOffer},
      {"its resend does not", seconds(4), "proxy", 67, kDiscover, false, false, kOffer},
      {"nor its boot-server REQUEST", seconds(1), "proxy", 4011, kRequest, false, false, kAck},
      {"a resent REQUEST is still that boot", seconds(2), "proxy", 4011, kRequest, false, false, kAck},
      {"the next boot's DISCOVER asks again", seconds(60), "proxy", 67, kDiscover, false, true, 0},
      {"unanswered types never ask", seconds(1), "proxy", 67, kRelease, true, false, 0},
      {"full mode: DISCOVER asks", seconds(1), "full", 67, kDiscover, true, true, kOffer},
      {"its REQUEST does not", seconds(1), "full", 67, kRequest, false, false, kAck},
      {"then a new boot", seconds(1), "full", 67, kDiscover, false, true, 0},
      {"admitted again", seconds(0), "full", 67, kDiscover, true, true, kOffer},
      {"a REQUEST after the admission ran out asks again", seconds(121), "full", 67, kRequest, false, true, 0},
  };
  for (const auto& st : steps) {
    SCOPED_TRACE(st.what);
    clock.Advance(st.after);
    cfg.Mode = st.mode;
    cfg.PoolStart = ip("192.0.2.100");
    cfg.PoolEnd = ip("192.0.2.199");
    // The configuration is applied again before each request, so an admission has to survive
    // SetConfig for the resend and REQUEST rows to pass.
    configure(cfg);
    want = st.want;
    policy->asked.clear();
    events.clear();
    auto r = respond(pxe(st.type, 7, a), st.port);
    EXPECT_EQ(policy->asked.size(), st.asked ? 1u : 0u);
    ASSERT_EQ(r.has_value(), st.reply != 0);
    if (r) {
      EXPECT_EQ(r->MsgType(), st.reply);
      EXPECT_EQ(r->File, "sb/img1/bootx64.efi");
    } else if (st.asked) {
      // A refusal by the policy is reported, unlike a message type that would not have been
      // answered anyway.
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].Kind, "ignored");
      EXPECT_EQ(events[0].Detail, msg::kNothingToDo);
      EXPECT_EQ(events[0].MAC, "0a:0a:0a:0a:0a:0a");
      EXPECT_EQ(events[0].Arch, "efi-x64");
    }
  }
}

}  // namespace
}  // namespace olvenk::dhcp
