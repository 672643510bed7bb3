// The responder's decisions: which PXE requests are answered, and with what.
#include "boot/dhcp/server.h"

#include <algorithm>
#include <limits>
#include <mutex>

#include <fmt/core.h>

#include "base/sync.h"
#include "boot/dhcp/boot_file.h"
#include "boot/dhcp/lease_file.h"
#include "boot/dhcp/limits.h"
#include "boot/dhcp/messages.h"

namespace olvenk::dhcp {
namespace {

// Decides whether a PXE request is answered, builds the reply, and keeps the lease table on disk.
// Respond copies the configuration first, so one request sees one consistent set of values, and
// runs its refusals before it fills in the packet. mu_ guards the configuration, the lease table
// and the lease file path. Where saveMu_ is needed too, it is taken first; it stays held across
// the file write while mu_ is released before it, so answering does not wait for the disk.
std::string u32Bytes(std::uint32_t v) {
  std::string out;
  PutU32be(out, v);
  return out;
}

std::string addrBytes(IPv4 a) { return u32Bytes(a.v); }

// Zero or a negative lease means the default, and a longer time than option 51's four bytes can
// hold is capped at 4294967295 instead of wrapping round to a short lease.
std::uint32_t leaseSeconds(std::chrono::seconds lease) {
  if (lease.count() <= 0) return kDefaultLeaseSeconds;
  return static_cast<std::uint32_t>(std::min<std::int64_t>(lease.count(), std::numeric_limits<std::uint32_t>::max()));
}

// PXE sub-option 6 (discovery control) = 8: boot from the file name given, no boot-server
// discovery; then the end marker.
constexpr char kPXEDiscoveryControl[] = {6, 1, 8, static_cast<char>(255)};

// A REQUEST whose server identifier names another server: the client took that server's offer,
// and the answer is that server's to give. An identifier that is not four bytes names nobody.
bool forAnotherServer(const Packet& req, IPv4 server) {
  const std::string* id = req.Option(kOptServerID);
  return req.MsgType() == kRequest && id && id->size() == 4 && *id != addrBytes(server);
}

// Whether a request of this message type is answered on this port in this mode: in full mode
// every request on port 67; else DISCOVER and REQUEST there, and REQUEST and INFORM on 4011.
bool answers(int localPort, const std::string& mode, std::uint8_t type) {
  if (localPort == kServerPort && mode == "full") return true;
  if (localPort == kServerPort) return type == kDiscover || type == kRequest;
  return type == kRequest || type == kInform;
}

}  // namespace

bool DHCPServer::admit(const std::string& mac, std::uint8_t type) {
  const std::int64_t now = clock_.Now().Unix();
  if (admissions_.Admitted(mac, type, now)) return true;
  if (!SecureBoot->Wanted(mac)) return false;
  admissions_.Admit(mac, now);
  return true;
}

void DHCPServer::SetConfig(DHCPConfig cfg) {
  std::unique_lock lk(mu_);
  cfg_ = std::move(cfg);
}

DHCPConfig DHCPServer::Config() const {
  std::shared_lock lk(mu_);
  return cfg_;
}

void DHCPServer::emit(const Event& e) const {
  if (OnEvent) OnEvent(e);
}

void DHCPServer::spot(const Packet& p, const UDPAddr& from, int port) const {
  if (!OnOtherServer) return;
  if (auto other = SpotOtherServer(p, from, port, Config().ServerIP)) OnOtherServer(*other);
}

void DHCPServer::log(const std::string& line) const {
  if (Logf) Logf(line);
}

std::optional<Packet> DHCPServer::Respond(const Packet& req, int localPort, std::optional<UDPAddr> src) {
  const DHCPConfig cfg = Config();
  // ServerIP is dereferenced from here on, so an unset one has to end the request first.
  if (!req.IsPXE() || !cfg.ServerIP) return std::nullopt;
  if (localPort == kServerPort && forAnotherServer(req, *cfg.ServerIP)) return std::nullopt;
  const std::string mac = MACText(req.CHAddr);
  if (!cfg.AllowedNets.empty() && src && src->IP.v != 0 &&
      std::none_of(cfg.AllowedNets.begin(), cfg.AllowedNets.end(),
                   [&](const IPv4Net& n) { return n.Contains(src->IP); })) {
    emit({.MAC = mac, .Kind = msg::kKindIgnored, .Detail = msg::kOutsideNetworks});
    return std::nullopt;
  }
  const std::uint8_t type = req.MsgType();
  const std::string arch = ArchName(req.Arch());
  std::optional<std::string> file;
  std::optional<std::string> bcd;  // the Secure Boot path's BCD (option 252)
  // An image from the policy sets file and bcd together. Without one both stay empty, so the
  // ordinary file choice below applies, and the unset bcd also turns off the admission test and
  // option 252.
  if (cfg.SecureBootPath && SecureBoot && IsUEFIx64Firmware(req)) {
    if (auto image = SecureBoot->LoaderImage()) {
      file = SecureBootLoader(*image);
      bcd = SecureBootBCD(*image);
    }
  }
  if (!file) file = BootFileFor(req, cfg);
  if (!file) {
    emit({.MAC = mac, .Arch = arch, .Kind = msg::kKindIgnored, .Detail = msg::kUnsupportedArch});
    return std::nullopt;
  }
  // This comes after the file choice, so an unsupported architecture is reported whatever the
  // message type, and before admit, so a message that gets no answer here cannot admit a boot.
  if (!answers(localPort, cfg.Mode, type)) return std::nullopt;
  // Without a menu there is no "boot from the disk": a machine with nothing to do gets no answer
  // and its firmware goes on to its disk.
  if (bcd && !admit(mac, type)) {
    emit({.MAC = mac, .Arch = arch, .Kind = msg::kKindIgnored, .Detail = msg::kNothingToDo});
    return std::nullopt;
  }
  // With a boot file fetched over HTTP, sname and option 66 are left out, since both would name a
  // TFTP server.
  const bool overHTTP = file->starts_with("http");
  const IPv4 server = *cfg.ServerIP;

  Packet r;
  r.Op = 2;
  r.HType = req.HType;
  r.HLen = req.HLen;
  r.XID = req.XID;
  r.Flags = req.Flags;
  r.CHAddr = req.CHAddr;
  r.GIAddr = req.GIAddr;
  r.CIAddr = req.CIAddr;
  r.SIAddr = server;
  r.File = *file;
  if (!overHTTP) r.SName = server.String();

  const char* kind = msg::kKindProxy;
  if (localPort == kServerPort && cfg.Mode == "full") {
    auto addr = lease(req.CHAddr, cfg, type == kRequest);
    if (!addr) {
      emit({.MAC = mac, .Kind = msg::kKindIgnored, .Detail = msg::kPoolFull});
      return std::nullopt;
    }
    r.YIAddr = *addr;
    r.SetOption(kOptMessageType, std::string(1, static_cast<char>(type == kRequest ? kAck : kOffer)));
    r.SetOption(kOptServerID, addrBytes(server));
    r.SetOption(kOptLeaseTime, u32Bytes(leaseSeconds(cfg.Lease)));
    if (cfg.Mask) r.SetOption(kOptSubnetMask, addrBytes(*cfg.Mask));
    if (cfg.Router) r.SetOption(kOptRouter, addrBytes(*cfg.Router));
    if (!cfg.DNS.empty()) {
      std::string dns;
      for (const auto& d : cfg.DNS) dns += addrBytes(d);
      r.SetOption(kOptDNS, std::move(dns));
    }
    kind = msg::kKindFull;
  } else if (localPort == kServerPort) {
    // answers lets only DISCOVER and REQUEST come this far, so whatever is not a DISCOVER is a
    // REQUEST: type 1 is answered with 2, type 3 with 5.
    r.SetOption(kOptMessageType, std::string(1, static_cast<char>(type == kDiscover ? kOffer : kAck)));
    r.SetOption(kOptServerID, addrBytes(server));
  } else {
    r.SetOption(kOptMessageType, std::string(1, static_cast<char>(kAck)));
    r.SetOption(kOptServerID, addrBytes(server));
  }

  r.SetOption(kOptVendorClass, msg::kPXEClient);
  if (auto* uuid = req.Option(kOptClientUUID)) r.SetOption(kOptClientUUID, *uuid);
  // The length is passed explicitly because the array has no terminating zero; exactly its four
  // bytes are sent.
  r.SetOption(kOptVendorInfo, std::string(kPXEDiscoveryControl, sizeof kPXEDiscoveryControl));
  if (!overHTTP) r.SetOption(kOptTFTPServer, server.String());
  r.SetOption(kOptBootFile, *file);
  if (bcd) {
    r.SetOption(kOptBCDPath, *bcd);
    // MsgType reads the option 53 set on the reply above, so an OFFER does not count as
    // acknowledged.
    if (r.MsgType() == kAck) admissions_.Acknowledged(mac);
  }

  emit({.MAC = mac, .Arch = arch, .File = *file, .Kind = kind});
  return r;
}

std::optional<IPv4> DHCPServer::lease(std::string_view hw, const DHCPConfig& cfg, bool request) {
  if (!cfg.PoolStart || !cfg.PoolEnd) return std::nullopt;
  LeasePool pool{cfg.PoolStart->v, cfg.PoolEnd->v};
  if (cfg.ServerIP) pool.Skip = cfg.ServerIP->v;
  const std::int64_t now = clock_.Now().Unix();
  const std::int64_t seconds = leaseSeconds(cfg.Lease);
  // The hold for an offer is capped by the lease time, so a lease shorter than kOfferHoldSeconds
  // also shortens the offer. The sum is done in 64 bits, where even the largest 32-bit lease fits.
  const std::int64_t until = now + (request ? seconds : std::min(seconds, kOfferHoldSeconds));
  // Acquire changes the table and both ports' loops can get here at once, so the lock is
  // exclusive.
  std::unique_lock lk(mu_);
  return leases_.Acquire(MACText(hw), pool, now, until);
}

DHCPServer::~DHCPServer() {
  // The thread exists only after KeepLeases. It is joined before the last save, so no tick can
  // follow that save.
  if (saver_.joinable()) {
    saver_.request_stop();
    saver_.join();
  }
  IgnoreError(SaveLeases(), "the lease file is kept best effort: a lost lease is offered again");
}

void DHCPServer::KeepLeases(std::string path) {
  auto loaded = LoadLeaseFile(path);
  if (!loaded) log(fmt::format(fmt::runtime(msg::kLeasesUnreadable), loaded.error()));
  {
    std::lock_guard save(saveMu_);
    std::unique_lock lk(mu_);
    leases_.Restore(loaded ? *loaded : std::vector<Lease>{});
    leaseFile_ = std::move(path);
    // The restored state counts as already saved, so the file is not written again until a lease
    // changes. After a failed load this also keeps the empty table from replacing the file at
    // once.
    savedVersion_ = leases_.Version();
  }
  saver_ = std::jthread([this](std::stop_token stop) {
    while (SleepFor(stop, kLeaseSaveEvery)) IgnoreError(SaveLeases(), "best effort: the next tick saves again");
  });
}

Status DHCPServer::SaveLeases() {
  // Held until the write is over, so two callers cannot write the file together and an older
  // snapshot cannot land on top of a newer one.
  std::lock_guard save(saveMu_);
  std::vector<Lease> snapshot;
  std::uint64_t version;
  std::string path;
  {
    std::shared_lock lk(mu_);
    if (leaseFile_.empty() || leases_.Version() == savedVersion_) return {};
    snapshot = leases_.Snapshot();
    // Read under the same lock as the snapshot, so the two belong together. If version 7 is being
    // written while a new lease makes it 8, savedVersion_ becomes 7 and the next call writes
    // again.
    version = leases_.Version();
    path = leaseFile_;
  }
  auto st = SaveLeaseFile(path, snapshot);
  if (!st) {
    if (!saveFailing_) log(fmt::format(fmt::runtime(msg::kLeasesNotSaved), st.error()));
    // savedVersion_ keeps its old value on this path, so the next call tries the write again.
    saveFailing_ = true;
    return st;
  }
  saveFailing_ = false;
  savedVersion_ = version;
  return {};
}

}  // namespace olvenk::dhcp
